#pragma once
// The entry routine: reads the environment and command line, runs Setup, returns the exit code.
namespace velkast {
int runSetup();
}  // namespace velkast
