#pragma once
// The commands Setup runs hidden: initialisation with the station details, and pairing.
#include <string>

namespace agent {

// Reads the details JSON from standard input and records them with the machine service's state.
// Returns the line to print.
std::string initializeService(bool manualEnrollment);

// Reads a pairing code from standard input and records a device identifier and a sealed credential.
std::string pairService(bool replacePairing);

// What the status answer and the settings window show.
struct StationView {
  bool managed = false;
  std::string deviceId;
  bool enrolled = false;
  std::string alias, stationNumber, customer, site, ownerName, windowsAccount;
};
StationView readStationView();

}  // namespace agent
