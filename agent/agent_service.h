#pragma once
// The agent as the VelkastQEL service: reports running, publishes local-session.json and answers the
// local control interface until the service manager stops it.
namespace agent {

// Hands the process to the service manager; returns the exit code.
int runService();

}  // namespace agent
