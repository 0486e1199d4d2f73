#include <gtest/gtest.h>

#include "support/error.h"
#include "support/win_path.h"

namespace velkast {
namespace {

TEST(WinPath, CleanAndJoin) {
  struct Case { std::string in, out; };
  const Case cases[] = {
      {"C:\\Program Files\\\\Velkast\\", "C:\\Program Files\\Velkast"},
      {"C:/ProgramData/Velkast/QEL", "C:\\ProgramData\\Velkast\\QEL"},
      {"C:\\a\\.\\b\\..\\c", "C:\\a\\c"},
      {"C:\\..\\x", "C:\\x"},
      {"C:\\", "C:\\"},
      {"C:\\\\", "C:\\"},
      {"a\\..\\..\\b", "..\\b"},
      {"\\\\server\\share\\x\\", "\\\\server\\share\\x"},
  };
  for (const Case& c : cases) EXPECT_EQ(cleanPath(c.in), c.out) << c.in;
  EXPECT_EQ(joinPath("C:\\ProgramData\\", {"Velkast", "QEL", "Logs", "Setup-v23.log"}),
            "C:\\ProgramData\\Velkast\\QEL\\Logs\\Setup-v23.log");
  EXPECT_EQ(parentPath("C:\\ProgramData\\Velkast"), "C:\\ProgramData");
  EXPECT_EQ(parentPath("C:\\ProgramData"), "C:\\");
  EXPECT_EQ(baseName("C:\\a\\b.txt"), "b.txt");
}

// Cleaning a clean path changes nothing: the simulated file system keys its nodes by the cleaned path.
TEST(WinPath, CleaningIsIdempotent) {
  struct Case { std::string in, out; };
  const Case cases[] = {
      {".\\C:.\\y", ".\\C:.\\y"},  // a first element that looks like a drive stays relative
      {"a\\..\\C:x", ".\\C:x"},
      {"./c:", ".\\c:"},
      {"C:.\\y", "C:y"},  // a real drive-relative path keeps its volume
      {"\\C:x", "\\C:x"},  // rooted: no volume can be read into it
      {"1:\\x", "1:\\x"},  // not a drive letter
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cleanPath(c.in), c.out) << c.in;
    EXPECT_EQ(cleanPath(cleanPath(c.in)), cleanPath(c.in)) << c.in;
  }
}

// Found by fuzzing: a volume with nothing above it had a "." glued to its name ("\\server" -> "\\server.").
TEST(WinPath, ParentOfAVolumeIsTheVolume) {
  struct Case { std::string in, out; };
  const Case cases[] = {
      {"\\\\server", "\\\\server"},
      {"\\\\server\\share", "\\\\server\\share"},
      {"\\\\server\\share\\x", "\\\\server\\share\\"},
      {"C:", "C:"},
      {"C:a", "C:"},
      {"a", "."},
  };
  for (const Case& c : cases) EXPECT_EQ(parentPath(c.in), c.out) << c.in;
}

// Found by fuzzing: the root and a name that starts with a separator were joined into a UNC volume.
TEST(WinPath, JoiningNeverOpensAUncPath) {
  EXPECT_EQ(joinPath("\\", {"\\x"}), "\\x");
  EXPECT_EQ(joinPath("\\..", {"\\'."}), "\\'.");
  EXPECT_EQ(joinPath("C:\\", {"\\x", "/y"}), "C:\\x\\y");
  EXPECT_EQ(joinPath("", {"\\\\server\\share"}), "\\\\server\\share");  // a base of nothing adds nothing
}

TEST(Errors, WrappingKeepsTheCauseRecognisable) {
  Error cause = fileError("open", "C:\\x", kErrorFileNotFound);
  EXPECT_EQ(cause.message(), "open C:\\x: The system cannot find the file specified.");
  Error wrapped = Error::wrap("locate Windows System32", cause);
  EXPECT_EQ(wrapped.message(), "locate Windows System32: open C:\\x: The system cannot find the file specified.");
  EXPECT_TRUE(isNotFound(wrapped));
  EXPECT_FALSE(hasCode(wrapped, kErrorAccessDenied));
}

TEST(Errors, JoinPutsEachFailureOnItsOwnLine) {
  Error joined = Error::join({Error("restore a.exe: x"), systemError(kErrorAccessDenied), Error("remove b: y")});
  EXPECT_EQ(joined.message(), "restore a.exe: x\nAccess is denied.\nremove b: y");
  EXPECT_TRUE(hasCode(joined, kErrorAccessDenied));
  EXPECT_EQ(Error::join({Error("only")}).message(), "only");
}

}  // namespace
}  // namespace velkast
