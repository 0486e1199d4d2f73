// Setup's load configuration. Windows reads DependentLoadFlags from it when it resolves the program's
// ordinary imports: with LOAD_LIBRARY_SEARCH_SYSTEM32 even those come from System32 only, never from the
// Downloads folder Setup was started from. The linker cannot point the header at this structure;
// cmake/set_load_config.py does that after linking (the program links it with --undefined).
#include <windows.h>

namespace {

// Newer SDKs name the word after CSDVersion DependentLoadFlags; MinGW's header still calls it Reserved1.
constexpr IMAGE_LOAD_CONFIG_DIRECTORY64 loadConfiguration() {
  IMAGE_LOAD_CONFIG_DIRECTORY64 config{};
  config.Size = sizeof(IMAGE_LOAD_CONFIG_DIRECTORY64);
  config.Reserved1 = LOAD_LIBRARY_SEARCH_SYSTEM32;
  return config;
}

}  // namespace

extern "C" const IMAGE_LOAD_CONFIG_DIRECTORY64 _load_config_used = loadConfiguration();
