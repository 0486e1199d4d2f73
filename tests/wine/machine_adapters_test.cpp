// The process, clock, system-information and message adapters against what Wine really answers.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/machine_lookups.h"
#include "harness/wine_results.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/port.h"
#include "platform/process.h"
#include "platform/system_info.h"
#include "platform/ui.h"
#include "support/command_line_text.h"
#include "support/error.h"
#include "support/text.h"

namespace velkast {
namespace {

using platform::KnownFolder;

// Asks the adapters behind platform::os() for real answers and checks them against a second
// source: fixed text, a direct Win32 call, or bytes pushed through a pipe. Several tests compare
// both the raw adapter answer and the lookup built on it. The environment and the standard handles
// belong to the whole process, so the tests that change them remove the variable or restore the
// handle before they end. The message box call blocks its caller, so that test answers the box
// from a second thread.
platform::Process& process() { return *platform::os().process; }

// The size check comes first because the subtraction is unsigned: a tail longer than the text
// would wrap round and make substr throw.
bool endsWithFold(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && equalFold(text.substr(text.size() - tail.size()), tail);
}

TEST(KnownFolderAdapter, AnswersTheMachineFolders) {
  // Machine-wide folders are given in full. The per-user ones are only tails, because the user
  // name in the middle differs between machines; the "C:" prefix decides below which comparison
  // applies.
  const std::pair<KnownFolder, std::string> cases[] = {
      {KnownFolder::ProgramFiles, "C:\\Program Files"},
      {KnownFolder::ProgramData, "C:\\ProgramData"},
      {KnownFolder::CommonPrograms, "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"},
      {KnownFolder::Desktop, "\\Desktop"},
      {KnownFolder::LocalAppData, "\\AppData\\Local"},
  };
  for (const auto& [id, expected] : cases) {
    SCOPED_TRACE(expected);
    platform::KnownFolderAnswer answer = platform::os().system->knownFolder(id);
    EXPECT_EQ(answer.hresult, 0);
    EXPECT_FALSE(answer.nullPath);
    // Must stop the test here, since back() on an empty sequence is undefined.
    ASSERT_FALSE(answer.units.empty());
    // The raw answer still carries its terminating zero, while folder() below gives the finished
    // path.
    EXPECT_EQ(answer.units.back(), u'\0');
    auto path = folder(id);
    ASSERT_TRUE(path) << path.error().message();
    if (expected.starts_with("C:")) {
      EXPECT_TRUE(equalFold(*path, expected)) << *path;
    } else {
      EXPECT_TRUE(path->starts_with("C:\\users\\") || path->starts_with("C:\\Users\\")) << *path;
      EXPECT_TRUE(endsWithFold(*path, expected)) << *path;
    }
    auto attributes = platform::os().files->attributes(*path);
    ASSERT_TRUE(attributes) << *path;
    // A bit test, not equality: a folder may carry other attributes as well.
    EXPECT_TRUE(*attributes & platform::file::kAttributeDirectory);
  }
}

TEST(SystemAdapter, SystemFolderVersionAndName) {
  auto system32 = systemDirectory();
  ASSERT_TRUE(system32) << system32.error().message();
  EXPECT_TRUE(equalFold(*system32, "C:\\windows\\system32")) << *system32;
  // Too small a buffer: Windows answers the size it needs, which the lookup refuses.
  platform::SystemDirectoryAnswer tiny = platform::os().system->systemDirectory(4);
  // The needed size counts the terminating zero, which a successful answer leaves out. For
  // C:\windows\system32 that is 19 characters, so 20 here.
  EXPECT_EQ(tiny.length, system32->size() + 1);

  platform::OsVersionAnswer version = platform::os().system->rtlGetVersion();
  EXPECT_TRUE(version.found);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.major, 10u);
  EXPECT_EQ(version.minor, 0u);
  EXPECT_TRUE(windowsVersion().starts_with("Windows 10.0 build ")) << windowsVersion();
  EXPECT_EQ(windowsVersion(), format("Windows 10.0 build %u", version.build));

  auto name = platform::os().system->computerName();
  ASSERT_TRUE(name);
  EXPECT_FALSE(name->empty());
  // A std::string can hold a zero, so a terminator wrongly counted into the name would show up
  // here.
  EXPECT_EQ(name->find('\0'), std::string::npos);
}

TEST(ProcessAdapter, CommandLineAndOwnPath) {
  std::vector<std::string> arguments = splitCommandLine(process().commandLine());
  ASSERT_GE(arguments.size(), 2u);
  EXPECT_TRUE(endsWithFold(arguments[0], "velkast_wine_tests.exe")) << arguments[0];
  // The test expects to be started with the filter as its last argument.
  EXPECT_TRUE(arguments.back().starts_with("--gtest_filter=")) << arguments.back();
  auto path = process().executablePath();
  ASSERT_TRUE(path);
  EXPECT_TRUE(endsWithFold(*path, "\\velkast_wine_tests.exe")) << *path;
  EXPECT_EQ(path->find('/'), std::string::npos);
}

TEST(ProcessAdapter, EnvironmentSetEmptyAndRemoved) {
  const std::string name = "VELKAST_WINE_TEST_VARIABLE";
  EXPECT_EQ(process().environmentVariable(name), std::nullopt);
  SetEnvironmentVariableW(L"VELKAST_WINE_TEST_VARIABLE", L"job-\u00e9\u4e2d");
  // Checks the UTF-16 to UTF-8 conversion: U+00E9 becomes the two bytes C3 A9, and U+4E2D the
  // three bytes E4 B8 AD.
  EXPECT_EQ(process().environmentVariable(name), std::optional<std::string>("job-\xc3\xa9\xe4\xb8\xad"));
  // Names are not case-sensitive on Windows.
  EXPECT_TRUE(process().environmentVariable("velkast_wine_test_variable"));
  // Long enough that a reader with a small fixed buffer would cut it short or fail.
  std::wstring longValue(5000, L'x');
  SetEnvironmentVariableW(L"VELKAST_WINE_TEST_VARIABLE", longValue.c_str());
  EXPECT_EQ(process().environmentVariable(name), std::optional<std::string>(std::string(5000, 'x')));
  SetEnvironmentVariableW(L"VELKAST_WINE_TEST_VARIABLE", L"");
  // Windows returns length 0 for an empty variable and for a missing one; only the last error
  // tells them apart. The adapter must keep the two distinct.
  EXPECT_EQ(process().environmentVariable(name), std::optional<std::string>(""));
  process().unsetEnvironmentVariable(name);
  EXPECT_EQ(process().environmentVariable(name), std::nullopt);
  EXPECT_EQ(GetEnvironmentVariableW(L"VELKAST_WINE_TEST_VARIABLE", nullptr, 0), 0u);
}

// Standard streams swapped for pipes for the length of one test.
class StreamSwap {
 public:
  // saved_ is initialised before the body runs, so it holds the old handle. The replacement stays
  // the caller's to close.
  explicit StreamSwap(DWORD which, HANDLE replacement) : which_(which), saved_(GetStdHandle(which)) {
    SetStdHandle(which_, replacement);
  }
  // Also runs when a failed ASSERT returns early, so later tests get the real stream back.
  ~StreamSwap() { SetStdHandle(which_, saved_); }

 private:
  DWORD which_;
  HANDLE saved_;
};

TEST(ProcessAdapter, StandardInputUpToTheLimit) {
  struct Case {
    std::size_t available;
    std::size_t limit;
    std::size_t expected;
  };
  // Covers empty input, input one byte under the limit, and input cut at the limit: of 40000 bytes
  // with limit 32769, exactly the first 32769 come back, without an error.
  const Case cases[] = {{0, 32769, 0}, {32768, 32769, 32768}, {40000, 32769, 32769}, {100, 10, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(format("%zu bytes, limit %zu", c.available, c.limit));
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    // The pipe's buffer is larger than the data because this same thread writes everything before
    // it reads; a full pipe would block WriteFile for good.
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, static_cast<DWORD>(c.available + 4096)));
    std::string sent(c.available, '\0');
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>('a' + i % 26);
    DWORD written = 0;
    if (!sent.empty()) {
      ASSERT_TRUE(WriteFile(writeEnd, sent.data(), static_cast<DWORD>(sent.size()), &written, nullptr));
    }
    // The writer is gone before the reader finishes: a broken pipe is the end of the input.
    CloseHandle(writeEnd);
    {
      StreamSwap swap(STD_INPUT_HANDLE, readEnd);
      auto got = process().readStandardInput(c.limit);
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(got->size(), c.expected);
      EXPECT_EQ(*got, sent.substr(0, c.expected));
    }
    // Closed only after the inner scope has put the old standard input back.
    CloseHandle(readEnd);
  }
}

TEST(ProcessAdapter, StandardOutputAndMissingStreams) {
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 65536));
  {
    StreamSwap swap(STD_ERROR_HANDLE, writeEnd);
    process().writeStandardError("Usage of Setup:\n  -alias string\n");
  }
  // With no writer left, the read below fails instead of waiting forever if nothing was written.
  CloseHandle(writeEnd);
  std::string got(100, '\0');
  DWORD n = 0;
  ASSERT_TRUE(ReadFile(readEnd, got.data(), static_cast<DWORD>(got.size()), &n, nullptr));
  // Cuts the buffer to the bytes received, 32 here, so the comparison would also catch a newline
  // turned into CR LF.
  got.resize(n);
  EXPECT_EQ(got, "Usage of Setup:\n  -alias string\n");
  CloseHandle(readEnd);
  {
    // A windowed Setup started without redirection has no streams: writes vanish.
    StreamSwap out(STD_OUTPUT_HANDLE, nullptr);
    process().writeStandardOutput("23.0.0\n");
    StreamSwap in(STD_INPUT_HANDLE, nullptr);
    // A missing stream is a failure, unlike the empty pipe above, which yields an empty string.
    EXPECT_FALSE(process().readStandardInput(10));
  }
}

TEST(ProcessAdapter, TokenAndStack) {
  // Wine runs everything elevated; the call and its reading are what is real here.
  EXPECT_TRUE(process().tokenElevated());
  auto sid = process().tokenUserSid();
  ASSERT_TRUE(sid);
  EXPECT_TRUE(sid->starts_with("S-1-5-")) << *sid;
  std::string stack = process().stackTrace();
  EXPECT_NE(stack.find("velkast_wine_tests.exe+0x"), std::string::npos) << stack;
  EXPECT_NE(stack.find("  #0 "), std::string::npos) << stack;
}

TEST(ClockAdapter, WallTimeAndMonotonicTime) {
  platform::Clock& clock = *platform::os().clock;
  auto wall = clock.now();
  FILETIME ft{};
  GetSystemTimeAsFileTime(&ft);
  // FILETIME counts 100-nanosecond ticks from 1601; the subtraction moves the origin to 1970, and
  // dividing by 10 gives microseconds.
  std::int64_t ticks = (static_cast<std::int64_t>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime) - 116444736000000000LL;
  auto reference = std::chrono::system_clock::time_point(std::chrono::microseconds(ticks / 10));
  EXPECT_LT(std::chrono::abs(wall - reference), std::chrono::seconds(2));

  auto before = clock.monotonic();
  ULONGLONG tickBefore = GetTickCount64();
  clock.sleep(std::chrono::milliseconds(50));
  auto after = clock.monotonic();
  ULONGLONG tickAfter = GetTickCount64();
  auto slept = std::chrono::duration_cast<std::chrono::milliseconds>(after - before).count();
  // The counter and the tick count agree on how long that was, to within the tick's coarseness.
  EXPECT_GE(slept, 45);
  EXPECT_LT(std::abs(slept - static_cast<long long>(tickAfter - tickBefore)), 40);
}

TEST(SystemMessages, OneTrimmedLinePerCode) {
  // Wine's table has wordings of its own ("File not found."), so only their form is checked here; the
  // simulated machine holds Windows' wording.
  std::vector<std::string> seen;
  for (WinCode code : {2u, 3u, 5u, 32u, 80u, 183u, 1060u, 1067u}) {
    std::string text = systemMessage(code);
    SCOPED_TRACE(format("%u: %s", code, text.c_str()));
    EXPECT_FALSE(text.empty());
    EXPECT_FALSE(text.starts_with("Unknown error"));
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    // Each code needs its own text, so one fallback sentence shared by several codes would fail.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), text), 0);
    seen.push_back(text);
  }
  EXPECT_EQ(systemMessage(0xDEADBEEF), "Unknown error (0xDEADBEEF)");
  // The code is printed in hexadecimal without padding to eight digits.
  EXPECT_EQ(systemMessage(0x3FFF), "Unknown error (0x3FFF)");
}

TEST(MessageBoxAdapter, ShowsTextUnderTitleUntilDismissed) {
  const std::wstring title = L"Velkast wine message box";
  std::atomic<bool> found{false};
  std::wstring seen;
  // Taken here because inside the lambda the call would name the dismissing thread.
  DWORD mainThread = GetCurrentThreadId();
  std::thread dismisser([&] {
    // 200 tries 50 ms apart give the box about ten seconds to appear.
    for (int i = 0; i < 200 && !found; ++i) {
      HWND box = FindWindowW(L"#32770", title.c_str());
      if (box != nullptr) {
        HWND label = GetDlgItem(box, 0xFFFF);  // the message text of a message box
        wchar_t text[256] = {};
        if (label != nullptr) GetWindowTextW(label, text, 256);
        seen = text;
        found = true;
        // Posted, not sent, so this thread doesn't wait for the box to handle it.
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        return;
      }
      Sleep(50);
    }
    // Whatever this thread's box looks like, it must not hang the run.
    EnumThreadWindows(
        mainThread,
        [](HWND window, LPARAM) -> BOOL {
          // found stays false on this path, so the box closes but the test still fails.
          PostMessageW(window, WM_COMMAND, IDOK, 0);
          return TRUE;
        },
        0);
  });
  platform::os().ui->messageBox("Setup could not start.\r\n\r\nAccess is denied.", "Velkast wine message box", 16);
  // seen is a plain string written by the other thread; it may be read only after this join.
  dismisser.join();
  ASSERT_TRUE(found) << "no message box appeared";
  EXPECT_EQ(seen, L"Setup could not start.\r\n\r\nAccess is denied.");
}

}  // namespace
}  // namespace velkast
