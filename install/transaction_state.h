#pragma once
// What one installation transaction records for its closing step: the flags, the journals and the
// service's settings before the run. Made by each call and dropped at its end.
#include <string>
#include <vector>

#include "install/file_journal.h"
#include "install/registry_journal.h"
#include "install/service_definition.h"
#include "platform/types.h"
#include "support/error.h"

namespace velkast {

struct installTransaction {
  std::string dataDir;
  std::string installDir;  // where the protected program files live

  // The open handle of the service: the one opened while checking, or the one returned on creation.
  platform::Handle service = 0;
  bool hasService = false;

  bool serviceExisted = false;
  bool serviceWasRunning = false;
  bool recoverySuspended = false;
  bool serviceCreated = false;

  // Read only when the service existed.
  serviceDefinition previousDefinition;
  recoverySettings previousRecovery;

  std::vector<changedFile> files;
  std::vector<registryChange> registry;
};

}  // namespace velkast
