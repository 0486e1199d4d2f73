/*
 * Runs the local control server under the service manager. runService() hands the main thread to
 * the dispatcher, which has serviceMain() called on another thread; that opens the server,
 * publishes its address and token in a file and stays in run() until told to stop. Stop requests
 * arrive in control() and reach the server through runningServer, which both sides share.
 */
#include "agent_service.h"

#include <windows.h>

#include <mutex>

#include "agent_files.h"
#include "local_server.h"
#include "standard_streams.h"

namespace agent {

namespace {

SERVICE_STATUS_HANDLE statusHandle = nullptr;
DWORD checkPoint = 0;
std::mutex serverLock;
LocalServer* runningServer = nullptr;  // guarded by serverLock

void report(DWORD state, DWORD waitHint = 0, bool failed = false) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  // Controls are accepted only while running, so the service manager sends no stop request during
  // the start.
  status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  status.dwWin32ExitCode = failed ? ERROR_SERVICE_SPECIFIC_ERROR : NO_ERROR;
  status.dwServiceSpecificExitCode = failed ? 1 : 0;
  // Each report of a pending state raises the check point, which tells the service manager that
  // work goes on; running and stopped carry 0.
  status.dwCheckPoint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : ++checkPoint;
  status.dwWaitHint = waitHint;
  SetServiceStatus(statusHandle, &status);
}

DWORD WINAPI control(DWORD code, DWORD, LPVOID, LPVOID) {
  switch (code) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN: {
      report(SERVICE_STOP_PENDING, 5000);
      std::lock_guard<std::mutex> hold(serverLock);
      if (runningServer) runningServer->stop();
      return NO_ERROR;
    }
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI serviceMain(DWORD, LPWSTR*) {
  statusHandle = RegisterServiceCtrlHandlerExW(L"VelkastQEL", control, nullptr);
  if (!statusHandle) return;
  report(SERVICE_START_PENDING, 10000);
  LocalServer server;
  std::wstring sessionPath;
  bool failed = false;
  try {
    server.open();
    sessionPath = dataPath(L"local-session.json");
    {
      // Set before SERVICE_RUNNING is reported, because from then on control() can be asked to
      // stop and needs the pointer.
      std::lock_guard<std::mutex> hold(serverLock);
      runningServer = &server;
    }
    report(SERVICE_RUNNING);
    nlohmann::ordered_json session = {{"url", "http://127.0.0.1:" + std::to_string(server.port())},
                                      {"token", server.token()}};
    writeProtectedFile(sessionPath, session.dump() + "\n");
    server.run();
  } catch (const AgentFailure& e) {
    OutputDebugStringW(toWide(std::string("Velkast QEL agent: ") + e.what()).c_str());
    failed = true;
  }
  {
    // The server is a local variable: with the pointer cleared under the lock, control() cannot
    // reach it after this function has returned.
    std::lock_guard<std::mutex> hold(serverLock);
    runningServer = nullptr;
  }
  // A stopped agent leaves no address behind that another program could take over.
  if (!sessionPath.empty()) DeleteFileW(sessionPath.c_str());
  report(SERVICE_STOPPED, 0, failed);
}

}  // namespace

int runService() {
  SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(L"VelkastQEL"), serviceMain}, {nullptr, nullptr}};
  // Returns only once the service has stopped, or with an error when the program was started by
  // hand.
  if (!StartServiceCtrlDispatcherW(table)) {
    DWORD code = GetLastError();
    if (code == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
      writeStandardError("--service runs only when the service manager starts the agent.\n");
    } else {
      writeStandardError("start the service: " + windowsMessage(code) + "\n");
    }
    return 1;
  }
  return 0;
}

}  // namespace agent
