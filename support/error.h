#pragma once
// Errors as values: every operation returns std::expected<T, Error>.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkast {

// A Windows code: a Win32 error (DWORD), an LSTATUS or an HRESULT, kept as its 32-bit value.
using WinCode = std::uint32_t;

inline constexpr WinCode kErrorFileNotFound = 2;
inline constexpr WinCode kErrorPathNotFound = 3;
inline constexpr WinCode kErrorAccessDenied = 5;
inline constexpr WinCode kErrorInvalidHandle = 6;
inline constexpr WinCode kErrorSharingViolation = 32;
inline constexpr WinCode kErrorFileExists = 80;
inline constexpr WinCode kErrorInvalidParameter = 87;
inline constexpr WinCode kErrorNegativeSeek = 131;
inline constexpr WinCode kErrorInsufficientBuffer = 122;
inline constexpr WinCode kErrorAlreadyExists = 183;

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, std::optional<WinCode> code = std::nullopt)
      : message_(std::move(message)), code_(code) {}

  // The whole text, causes included.
  const std::string& message() const { return message_; }
  // The Windows code this error carries itself (not its causes).
  std::optional<WinCode> code() const { return code_; }
  // The wrapped cause, or the first of several joined errors.
  const Error* cause() const { return causes_.empty() ? nullptr : causes_.front().get(); }
  const std::vector<std::shared_ptr<const Error>>& causes() const { return causes_; }

  // "action: cause", keeping the cause for hasCode and friends.
  static Error wrap(std::string_view action, Error cause);
  // The texts one per line, keeping every error for hasCode.
  static Error join(const std::vector<Error>& errors);

 private:
  std::string message_;
  std::optional<WinCode> code_;
  std::vector<std::shared_ptr<const Error>> causes_;
};

// An expected value that the compiler does not let a caller drop unnoticed: a deliberate drop is written
// (void). Anything std::expected offers works on it unchanged.
template <class T, class E>
class [[nodiscard]] Checked : public std::expected<T, E> {
 public:
  using std::expected<T, E>::expected;
  Checked(std::expected<T, E> other) : std::expected<T, E>(std::move(other)) {}
};

template <class T>
using Result = Checked<T, Error>;
using Status = Checked<void, Error>;

inline Status ok() { return {}; }
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> fail(std::string message) { return fail(Error(std::move(message))); }

// The system's own message for a Windows code (supplied by the platform).
std::string systemMessage(WinCode code);
// An error that reads as the system's message for the code.
Error systemError(WinCode code);
// The system's message for the error's own code, dropping what named the file; an error without a code
// stays as it is.
Error systemErrorOf(const Error& error);
// "op path: system message", e.g. "open C:\x: The system cannot find the file specified."
Error fileError(std::string_view op, std::string_view path, WinCode code);
// "action: cause".
Error wrapError(std::string_view action, const Error& cause);
// Several failures as one: the first text, then each further text on a line of its own.
Error joinErrors(const std::vector<Error>& errors);

// Looks through the whole chain of causes (and joined errors) for the code.
bool hasCode(const Error& error, WinCode code);
// File or path not found: the code itself, or anywhere in the error's chain.
bool isNotFound(WinCode code);
bool isNotFound(const Error& error);

}  // namespace velkast
