// The built executables' PE headers, read from the files: both Setup and the sample agent must be
// relocatable anywhere in the 64-bit address space (with the relocations to do it) and keep data
// non-executable.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness/wine_paths.h"

namespace velkast {
namespace {

// A built program's file with its DOS and 64-bit NT headers; `read` is false when they are not there.
struct PeImage {
  explicit PeImage(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (bytes.size() < sizeof dos) return;
    std::memcpy(&dos, bytes.data(), sizeof dos);
    if (dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < 0 ||
        bytes.size() < static_cast<std::size_t>(dos.e_lfanew) + sizeof nt) {
      return;
    }
    std::memcpy(&nt, bytes.data() + dos.e_lfanew, sizeof nt);
    read = nt.Signature == IMAGE_NT_SIGNATURE;
  }

  // A virtual address as an offset in the file, through the section that holds it; npos when none does.
  std::size_t fileOffset(DWORD rva) const {
    const std::size_t sectionsAt =
        dos.e_lfanew + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) + nt.FileHeader.SizeOfOptionalHeader;
    for (WORD i = 0; i < nt.FileHeader.NumberOfSections; ++i) {
      IMAGE_SECTION_HEADER section;
      if (bytes.size() < sectionsAt + (i + 1) * sizeof section) break;
      std::memcpy(&section, bytes.data() + sectionsAt + i * sizeof section, sizeof section);
      if (rva >= section.VirtualAddress && rva < section.VirtualAddress + section.SizeOfRawData) {
        return rva - section.VirtualAddress + section.PointerToRawData;
      }
    }
    return std::string::npos;
  }
  IMAGE_DATA_DIRECTORY directory(DWORD entry) const {
    return nt.OptionalHeader.NumberOfRvaAndSizes > entry ? nt.OptionalHeader.DataDirectory[entry] : IMAGE_DATA_DIRECTORY{};
  }

  std::string bytes;
  IMAGE_DOS_HEADER dos{};
  IMAGE_NT_HEADERS64 nt{};
  bool read = false;
};

struct PeFlags {
  bool read = false;
  WORD machine = 0;
  WORD magic = 0;
  WORD dllCharacteristics = 0;
  DWORD relocationsSize = 0;
};

PeFlags readPeFlags(const std::string& path) {
  PeImage image(path);
  if (!image.read) return {};
  return {true, image.nt.FileHeader.Machine, image.nt.OptionalHeader.Magic, image.nt.OptionalHeader.DllCharacteristics,
          image.directory(IMAGE_DIRECTORY_ENTRY_BASERELOC).Size};
}

TEST(PeHardening, SetupAndAgentAreRelocatableAndNotExecutableData) {
  for (const char* variable : {"VELKAST_SETUP_EXE", "VELKAST_AGENT_EXE"}) {
    std::string path = winetest::builtProgram(variable);
    ASSERT_FALSE(path.empty());
    SCOPED_TRACE(path);
    PeFlags flags = readPeFlags(path);
    ASSERT_TRUE(flags.read) << "no PE headers";
    char shown[160];
    std::snprintf(shown, sizeof shown, "machine 0x%04X, optional header 0x%03X, DllCharacteristics 0x%04X, relocations %lu bytes",
                  flags.machine, flags.magic, flags.dllCharacteristics, static_cast<unsigned long>(flags.relocationsSize));
    std::printf("%s: %s\n", variable, shown);
    RecordProperty(variable, shown);
    EXPECT_EQ(flags.machine, IMAGE_FILE_MACHINE_AMD64);
    EXPECT_EQ(flags.magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
    EXPECT_TRUE(flags.dllCharacteristics & IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE) << shown;
    EXPECT_TRUE(flags.dllCharacteristics & IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA) << shown;
    EXPECT_TRUE(flags.dllCharacteristics & IMAGE_DLLCHARACTERISTICS_NX_COMPAT) << shown;
    // Dynamic base is a promise only the relocations keep.
    EXPECT_GT(flags.relocationsSize, 0u) << shown;
  }
}

// The libraries a program imports the ordinary way, by the names its import table gives; empty when the
// headers cannot be read.
std::vector<std::string> ordinaryImports(const std::string& path) {
  std::vector<std::string> names;
  PeImage image(path);
  if (!image.read) return names;
  std::size_t at = image.fileOffset(image.directory(IMAGE_DIRECTORY_ENTRY_IMPORT).VirtualAddress);
  for (IMAGE_IMPORT_DESCRIPTOR entry; at != std::string::npos && at + sizeof entry <= image.bytes.size(); at += sizeof entry) {
    std::memcpy(&entry, image.bytes.data() + at, sizeof entry);
    if (entry.Name == 0) break;
    std::size_t name = image.fileOffset(entry.Name);
    if (name == std::string::npos) break;
    std::string text(image.bytes.c_str() + name);
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    names.push_back(text);
  }
  return names;
}

// The dependent-load flags of a program's load configuration, or -1 when it has none Windows would read.
long dependentLoadFlags(const std::string& path) {
  PeImage image(path);
  if (!image.read) return -1;
  const IMAGE_DATA_DIRECTORY entry = image.directory(IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG);
  constexpr std::size_t kFlagsAt = offsetof(IMAGE_LOAD_CONFIG_DIRECTORY64, Reserved1);  // DependentLoadFlags
  if (entry.VirtualAddress == 0 || entry.Size < kFlagsAt + sizeof(WORD)) return -1;
  const std::size_t at = image.fileOffset(entry.VirtualAddress);
  if (at == std::string::npos || image.bytes.size() < at + sizeof(IMAGE_LOAD_CONFIG_DIRECTORY64)) return -1;
  IMAGE_LOAD_CONFIG_DIRECTORY64 config;
  std::memcpy(&config, image.bytes.data() + at, sizeof config);
  if (config.Size != entry.Size) return -1;  // Windows checks the structure's own size against the header
  return config.Reserved1;
}

TEST(PeHardening, SetupResolvesEvenItsOrdinaryImportsFromSystem32Only) {
  for (const char* variable : {"VELKAST_SETUP_EXE", "VELKAST_WINE_HARNESS_EXE"}) {
    long flags = dependentLoadFlags(winetest::builtProgram(variable));
    std::printf("%s: DependentLoadFlags 0x%lX\n", variable, flags);
    EXPECT_EQ(flags, LOAD_LIBRARY_SEARCH_SYSTEM32) << variable;
  }
}

// The Windows loader resolves ordinary imports before Setup's first line, looking in the program's own
// folder first for any library outside Windows' known list: those must all be delay-loaded.
TEST(PeHardening, SetupImportsOnlyKnownLibrariesTheOrdinaryWay) {
  const std::set<std::string> known = {"kernel32.dll", "advapi32.dll", "msvcrt.dll", "user32.dll", "gdi32.dll",
                                       "ole32.dll", "oleaut32.dll", "shell32.dll"};
  for (const char* variable : {"VELKAST_SETUP_EXE", "VELKAST_WINE_HARNESS_EXE"}) {
    std::vector<std::string> imports = ordinaryImports(winetest::builtProgram(variable));
    EXPECT_NE(std::find(imports.begin(), imports.end(), "kernel32.dll"), imports.end()) << variable << ": no import table read";
    for (const std::string& name : imports) EXPECT_TRUE(known.contains(name)) << variable << " imports " << name;
  }
}

}  // namespace
}  // namespace velkast
