#pragma once
// A Windows program gets its command line as one text (GetCommandLineW); these split it into arguments
// and write arguments back, by the rules CommandLineToArgvW reads it with:
// - The program name comes first and has no escapes: when the line begins with a double quote, the name
//   runs to the next double quote (or the end); otherwise to the first blank (space or tab). A line that
//   begins with a blank so has an empty name. The arguments begin after the blanks that follow, even
//   right after a closing quote.
// - Arguments are separated by blanks outside double quotes; blanks at the end are ignored.
// - Backslashes are ordinary characters unless a double quote follows them: then 2n backslashes give n
//   and the quote opens or closes a quoted part, and 2n+1 give n and a literal quote.
// - Inside a quoted part, two double quotes give one literal quote and end the quoted part.
// - A quoted part still open at the end of the line ends there.
// Splitting here instead of through CommandLineToArgvW keeps shell32, and with it user32's display
// connection, out of runs that need neither (-version, a refused command line, a silent run).
#include <string>
#include <string_view>
#include <vector>

namespace velkast {

// The program name, then each argument. An empty line gives nothing at all: CommandLineToArgvW answers
// the running executable's path there, which callers take from GetModuleFileNameW instead.
std::vector<std::u16string> splitCommandLine(std::u16string_view line);
// The same over UTF-8, which gives the same arguments: every character the rules look at is ASCII.
std::vector<std::string> splitCommandLine(std::string_view line);

// One argument written so that splitCommandLine gives it back unchanged: as it is when it holds no blank,
// line end or double quote and is not empty, else in double quotes with backslashes doubled before a
// quote and at the end.
std::string quoteCommandLineArgument(std::string_view argument);
// The program in double quotes (it can hold no double quote), then each argument quoted, blank-separated.
std::string joinCommandLine(std::string_view program, const std::vector<std::string>& arguments);

}  // namespace velkast
