// A second real process for sharing tests: opens PATH through the file adapter with the given access,
// sharing and disposition (hexadecimal or decimal), closes it again, and exits with the Windows code (0 when
// the open succeeded).
#include <cstdio>
#include <cstdlib>

#include "platform/files.h"
#include "platform/port.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: open_file PATH ACCESS SHARE DISPOSITION\n");
    return 87;
  }
  velkast::platform::OpenSpec mode;
  mode.access = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 0));
  mode.share = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 0));
  mode.disposition = static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 0));
  auto& files = *velkast::platform::os().files;
  auto handle = files.open(argv[1], mode);
  if (!handle) return static_cast<int>(handle.error());
  (void)files.close(*handle);
  return 0;
}
