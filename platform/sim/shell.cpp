#include "platform/sim/shell.h"

#include <cstring>

#include "platform/sim/machine.h"

namespace velkast::sim {

namespace {
using Stage = platform::ShellLinkFailure::Stage;
using Failure = std::unexpected<platform::ShellLinkFailure>;

constexpr std::int32_t kChangedMode = static_cast<std::int32_t>(0x80010106);  // RPC_E_CHANGED_MODE

Failure failure(Stage stage, WinCode code) { return Failure(platform::ShellLinkFailure{stage, static_cast<std::int32_t>(code)}); }

// HRESULT_FROM_WIN32.
WinCode fromWin32(WinCode code) { return code == 0 || (code & 0x80000000u) ? code : (0x80070000u | (code & 0xFFFFu)); }

// The shell link class identifier opens the file, as in a real link's header.
constexpr unsigned char kHeader[] = {0x4C, 0x00, 0x00, 0x00, 0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                     0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46, 'S',  'I',  'M',  '1'};

void putU32(std::string& out, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xff));
}
void putText(std::string& out, const std::string& text) {
  putU32(out, static_cast<std::uint32_t>(text.size()));
  out += text;
}
bool getU32(std::string_view& in, std::uint32_t& v) {
  if (in.size() < 4) return false;
  v = 0;
  for (int k = 0; k < 4; ++k) v |= std::uint32_t(static_cast<unsigned char>(in[k])) << (8 * k);
  in.remove_prefix(4);
  return true;
}
bool getText(std::string_view& in, std::string& text) {
  std::uint32_t size = 0;
  if (!getU32(in, size) || in.size() < size) return false;
  text.assign(in.substr(0, size));
  in.remove_prefix(size);
  return true;
}
}  // namespace

std::string SimShell::encodeLink(const platform::ShellLinkSpec& shortcut) {
  std::string out(reinterpret_cast<const char*>(kHeader), sizeof kHeader);
  for (const std::string* text : {&shortcut.target, &shortcut.arguments, &shortcut.workingDirectory, &shortcut.description, &shortcut.iconPath})
    putText(out, *text);
  putU32(out, static_cast<std::uint32_t>(shortcut.iconIndex));
  putU32(out, static_cast<std::uint32_t>(shortcut.showCommand));
  return out;
}

std::optional<platform::ShellLinkSpec> SimShell::decodeLink(std::string_view in) {
  if (in.size() < sizeof kHeader || std::memcmp(in.data(), kHeader, sizeof kHeader) != 0) return std::nullopt;
  in.remove_prefix(sizeof kHeader);
  platform::ShellLinkSpec shortcut;
  std::uint32_t icon = 0, show = 0;
  for (std::string* text : {&shortcut.target, &shortcut.arguments, &shortcut.workingDirectory, &shortcut.description, &shortcut.iconPath})
    if (!getText(in, *text)) return std::nullopt;
  if (!getU32(in, icon) || !getU32(in, show) || !in.empty()) return std::nullopt;
  shortcut.iconIndex = static_cast<int>(icon);
  shortcut.showCommand = static_cast<int>(show);
  return shortcut;
}

std::expected<void, platform::ShellLinkFailure> SimShell::saveShellLink(const platform::ShellLinkSpec& shortcut,
                                                                       const std::string& path) {
  Faults& faults = machine_.faults;
  if (auto code = faults.use("CoInitializeEx")) return failure(Stage::Initialize, *code);
  if (apartment == Apartment::Multithreaded) return failure(Stage::Initialize, static_cast<WinCode>(kChangedMode));
  if (apartment == Apartment::None) apartment = Apartment::SingleThreaded;
  ++initializations;
  // Uninitialized on every way out, a fault inside the link calls included.
  struct Uninitialize {
    SimShell& shell;
    ~Uninitialize() {
      if (--shell.initializations == 0) shell.apartment = Apartment::None;
    }
  } uninitialize{*this};
  auto result = runLinkCalls(shortcut, path);
  (void)faults.use("CoUninitialize");
  return result;
}

std::expected<void, platform::ShellLinkFailure> SimShell::runLinkCalls(const platform::ShellLinkSpec& shortcut,
                                                                      const std::string& path) {
  Faults& faults = machine_.faults;
  if (auto code = faults.use("CoCreateInstance")) return failure(Stage::CreateInstance, *code);
  for (const char* method : {"IShellLinkW::SetPath", "IShellLinkW::SetArguments", "IShellLinkW::SetWorkingDirectory",
                             "IShellLinkW::SetDescription", "IShellLinkW::SetShowCmd", "IShellLinkW::SetIconLocation"}) {
    if (auto code = faults.use(method)) return failure(Stage::Method, *code);
  }
  if (auto code = faults.use("IShellLinkW::QueryInterface")) return failure(Stage::QueryPersistFile, *code);
  if (auto code = faults.use("IPersistFile::Save")) return failure(Stage::Save, *code);

  // Save writes through the file system like any other program, so its failures carry file codes.
  platform::OpenSpec open;
  open.access = platform::file::kGenericWrite;
  open.share = 0;
  open.disposition = platform::file::kCreateAlways;
  auto handle = machine_.files.open(path, open);
  if (!handle) return failure(Stage::Save, fromWin32(handle.error()));
  const std::string bytes = encodeLink(shortcut);
  platform::SysResult<std::size_t> written = 0;
  try {
    written = machine_.files.write(*handle, bytes.data(), bytes.size());
  } catch (...) {
    (void)machine_.files.close(*handle);
    throw;
  }
  auto closed = machine_.files.close(*handle);
  if (!written) return failure(Stage::Save, fromWin32(written.error()));
  if (!closed) return failure(Stage::Save, fromWin32(closed.error()));
  return {};
}

}  // namespace velkast::sim
