/*
 * Starts child processes and collects how they ended, either with all three standard streams piped
 * or with none. Both ways share awaitExit, which enforces the time limit and closes the process
 * handles. With pipes, a reader thread per output stream runs from before the input is written
 * until after the child has ended, and both are joined before the result is returned.
 */
#include "harness/wine_child.h"

#include <windows.h>

#include "harness/wine_paths.h"

#include <thread>

#include "support/command_line_text.h"
#include "support/text.h"

namespace velkast::winetest {

namespace {

// Reads a pipe to its end on a thread of its own, so a full pipe never stalls the child.
std::thread drain(HANDLE pipe, std::string& out) {
  // The thread appends through a reference, so the string must outlive it; it also takes over the
  // pipe handle and closes it.
  return std::thread([pipe, &out] {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
    CloseHandle(pipe);
  });
}

// Waits for the child at most `timeoutMs`, ending it then, and takes its exit code and handles.
void awaitExit(PROCESS_INFORMATION& process, std::uint32_t timeoutMs, ChildRun& run) {
  if (WaitForSingleObject(process.hProcess, timeoutMs) == WAIT_TIMEOUT) {
    run.timedOut = true;
    TerminateProcess(process.hProcess, 259);
    // TerminateProcess only begins the ending; the exit code is final once the handle is
    // signalled.
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  run.exitCode = code;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

}  // namespace

ChildRun runChild(const std::string& program, const std::vector<std::string>& arguments, const std::string& input,
                  std::uint32_t timeoutMs) {
  ChildRun run;
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr, errRead = nullptr,
         errWrite = nullptr;
  // The requested size exceeds the input, so the write below can finish even when the child does
  // not read, and the time limit still gets its turn.
  CreatePipe(&inRead, &inWrite, &inheritable, static_cast<DWORD>(input.size() + 4096));
  CreatePipe(&outRead, &outWrite, &inheritable, 0);
  CreatePipe(&errRead, &errWrite, &inheritable, 0);
  // The child inherits only its own ends.
  SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);

  std::string commandLine = joinCommandLine(program, arguments);
  // CreateProcessW may write into the command line, so it needs a buffer of its own that can be
  // changed.
  std::wstring wideCommand = wide(commandLine);
  std::wstring wideProgram = wide(program);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inRead;
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  PROCESS_INFORMATION process{};
  BOOL started = CreateProcessW(wideProgram.c_str(), wideCommand.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                &startup, &process);
  run.startError = started ? 0 : GetLastError();
  // The child has its own copies by now. A write end left open here would keep the readers from
  // ever seeing the end of their pipes, also when the start failed.
  CloseHandle(inRead);
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  std::thread outReader = drain(outRead, run.standardOutput);
  std::thread errReader = drain(errRead, run.standardError);
  if (started) {
    run.started = true;
    DWORD written = 0;
    if (!input.empty()) WriteFile(inWrite, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
    // Closing the last write end is what gives the child end of file on its input.
    CloseHandle(inWrite);
    awaitExit(process, timeoutMs, run);
  } else {
    CloseHandle(inWrite);
  }
  // The readers finish once every copy of the write ends is closed, including those a descendant
  // of the child inherited.
  outReader.join();
  errReader.join();
  return run;
}

ChildRun runDetached(const std::string& program, const std::vector<std::string>& arguments, std::uint32_t timeoutMs) {
  ChildRun run;
  std::wstring wideCommand = wide(joinCommandLine(program, arguments));
  std::wstring wideProgram = wide(program);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(wideProgram.c_str(), wideCommand.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    run.startError = GetLastError();
    return run;
  }
  run.started = true;
  awaitExit(process, timeoutMs, run);
  return run;
}

}  // namespace velkast::winetest
