/*
 * Builds errors whose text is composed up front while the errors behind them stay attached as
 * causes, so a message can be shown as it is and a code can still be found by searching down
 * through the causes.
 */
#include "support/error.h"

namespace velkast {

Error Error::wrap(std::string_view action, Error cause) {
  // The text is taken from cause here, before the next line moves it away.
  Error e(std::string(action) + ": " + cause.message());
  e.causes_.push_back(std::make_shared<const Error>(std::move(cause)));
  return e;
}

Error Error::join(const std::vector<Error>& errors) {
  // A lone error comes back unchanged and so keeps its own code(); a joined one has no code
  // itself, and hasCode finds the parts' codes through causes_.
  if (errors.size() == 1) return errors.front();
  Error e;
  for (const Error& part : errors) {
    if (!e.message_.empty()) e.message_ += '\n';
    e.message_ += part.message();
    e.causes_.push_back(std::make_shared<const Error>(part));
  }
  return e;
}

Error systemError(WinCode code) { return Error(systemMessage(code), code); }

Error systemErrorOf(const Error& error) { return error.code() ? systemError(*error.code()) : error; }

Error fileError(std::string_view op, std::string_view path, WinCode code) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += systemMessage(code);
  return Error(std::move(text), code);
}

Error wrapError(std::string_view action, const Error& cause) { return Error::wrap(action, cause); }

Error joinErrors(const std::vector<Error>& errors) { return Error::join(errors); }

bool hasCode(const Error& error, WinCode code) {
  if (error.code() == code) return true;
  for (const auto& cause : error.causes()) {
    if (hasCode(*cause, code)) return true;
  }
  return false;
}

bool isNotFound(WinCode code) { return code == kErrorFileNotFound || code == kErrorPathNotFound; }

bool isNotFound(const Error& error) {
  return hasCode(error, kErrorFileNotFound) || hasCode(error, kErrorPathNotFound);
}

}  // namespace velkast
