// Opens the real wizard through the real window adapter on an installation, upgrade or removal page, with
// a prepared station and no machine changes (Setup itself cannot open its session under Wine, which fakes
// the security of machine folders): the work only leaves a marker file that proves the worker started,
// tells one step and fails, so the window ends on its failure page (an upgrade succeeds instead).
//   wizard_page install|upgrade|remove MARKER-PATH
#include <cstdio>
#include <fstream>
#include <string>

#include "core/progress.h"
#include "window/wizard.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: wizard_page install|upgrade|remove MARKER-PATH\n");
    return 87;
  }
  const std::string page = argv[1];
  const std::string marker = argv[2];
  velkast::setupSession session;
  session.dataDir = "C:\\ProgramData\\Velkast\\QEL";
  session.computerName = "FRONT-DESK-7";
  session.observedAccount = page == "upgrade" ? "SHOP\\ben" : "SHOP\\anna";
  session.previousIdentity = page == "upgrade";
  session.details = {std::nullopt, "SHOP\\anna", "Front desk", "12", "Harbour Bakery", "Pier 4", "Anna Berg"};
  if (page == "upgrade") session.details.DisplayLocation = "Back office, second floor";
  const bool remove = page == "remove";
  auto work = [marker, remove](velkast::setupSession& s, const velkast::ProgressCallback& progress) -> velkast::Status {
    std::ofstream(marker) << "worker started\n";
    velkast::step(s, "Checking the machine", progress);
    if (s.previousIdentity) return velkast::ok();  // the upgrade ends on the success page
    return velkast::fail(remove ? "the removal was stopped by the wizard test"
                                : "the installation was stopped by the wizard test");
  };
  velkast::Result<int> code = velkast::runWizard(session, remove, work);
  if (!code) {
    std::fprintf(stderr, "%s\n", code.error().message().c_str());
    return 70;
  }
  return *code;
}
