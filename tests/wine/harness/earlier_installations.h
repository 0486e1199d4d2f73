#pragma once
// Putting the shared prefix back to a machine Setup never touched, for tests that install for real.

namespace velkast::winetest {

// VelkastQEL stopped and deleted, when it is registered.
void removeService();
// The service gone, the machine folders and shortcuts gone, the values gone, and the harness's kept
// security for those folders forgotten.
void forgetEarlierInstallations();

}  // namespace velkast::winetest
