/*
 * Reads and writes the standard handles directly as raw bytes, with no line-end conversion. Output
 * errors are dropped, while input errors throw, since a command cannot go on without its input.
 */
#include "standard_streams.h"

#include <windows.h>

#include "agent_files.h"

namespace agent {

namespace {
void writeTo(DWORD which, std::string_view text) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;  // started without the stream: nothing to tell
  // WriteFile may take only part of the text, so the written part is cut off the front until
  // nothing is left.
  while (!text.empty()) {
    DWORD written = 0;
    if (!WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}
}  // namespace

std::string readStandardInput(std::size_t limit) {
  HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) throw AgentFailure("no standard input was given");
  std::string out;
  char buffer[4096];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(h, buffer, sizeof buffer, &got, nullptr)) {
      DWORD code = GetLastError();
      if (code == ERROR_BROKEN_PIPE) break;  // the writer closed its end
      throw windowsFailure("read standard input", code);
    }
    // A redirected file ends with a read of 0 bytes, a pipe usually with the error above.
    if (got == 0) break;
    if (out.size() + got > limit) throw AgentFailure("standard input is longer than the agent accepts");
    out.append(buffer, got);
  }
  return out;
}

void writeStandardOutput(std::string_view text) { writeTo(STD_OUTPUT_HANDLE, text); }
void writeStandardError(std::string_view text) { writeTo(STD_ERROR_HANDLE, text); }

}  // namespace agent
