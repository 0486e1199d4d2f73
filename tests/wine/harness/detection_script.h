#pragma once
// The detection rule that fleet tools run (deploy/detect-velkast-qel.cmd), run as they run it: through
// the system's cmd.exe, its one line and exit code captured.
#include <cstdint>
#include <string>

namespace velkast::winetest {

struct DetectionAnswer {
  bool ran = false;
  std::uint32_t exitCode = 0;
  std::string line;  // standard output and error, line ends removed
  bool detected() const { return ran && exitCode == 0; }
};

// Runs the script named by VELKAST_DETECT_CMD (a Linux path).
DetectionAnswer runDetectionScript();

// The release the script looks for, as its three set lines name it ("" when they are not found).
std::string detectionScriptRelease();

}  // namespace velkast::winetest
