#include "platform/win32/http.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <optional>

#include "platform/win32/win_handles.h"

namespace velkast::win32 {

namespace {

using Failure = std::unexpected<platform::HttpFailure>;

Failure failure(const char* call, DWORD code) { return Failure(platform::HttpFailure{call, code}); }
Failure lastFailure(const char* call) { return failure(call, GetLastError()); }

// A WinHTTP handle closed on every way out; declared session, connection, request so that they close in
// the reverse order.
class InternetHandle {
 public:
  explicit InternetHandle(HINTERNET h) : handle_(h) {}
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  ~InternetHandle() {
    if (handle_ != nullptr) WinHttpCloseHandle(handle_);
  }
  HINTERNET get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  HINTERNET handle_;
};

// Time left of the whole-exchange limit; nothing when the request has none.
class ExchangeClock {
 public:
  explicit ExchangeClock(const platform::HttpRequest& request) : request_(request), start_(GetTickCount64()) {}

  std::optional<long long> remaining() const {
    if (!request_.totalTimeout) return std::nullopt;
    long long spent = static_cast<long long>(GetTickCount64() - start_);
    return std::max(0LL, static_cast<long long>(request_.totalTimeout->count()) - spent);
  }
  bool expired() const {
    auto left = remaining();
    return left && *left == 0;
  }
  // Each phase limit, cut to what is left of the whole exchange.
  int limit(std::chrono::milliseconds phase) const {
    long long value = phase.count();
    if (auto left = remaining()) value = std::min(value, *left);
    return static_cast<int>(std::clamp(value, 1LL, 0x7FFFFFFFLL));
  }
  void apply(HINTERNET handle) const {
    (void)WinHttpSetTimeouts(handle, limit(request_.resolveTimeout), limit(request_.connectTimeout),
                             limit(request_.sendTimeout), limit(request_.receiveTimeout));
  }

 private:
  const platform::HttpRequest& request_;
  ULONGLONG start_;
};

}  // namespace

std::expected<platform::HttpResponse, platform::HttpFailure> WinHttp::send(const platform::HttpRequest& request) {
  ExchangeClock clock(request);
  WideText agent(request.userAgent);
  InternetHandle session(WinHttpOpen(request.userAgent.empty() ? nullptr : agent.c_str(),
                                     WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return lastFailure("WinHttpOpen");
  clock.apply(session.get());  // its result is not checked: the defaults are longer, never unlimited

  WideText host(request.host);
  InternetHandle connection(WinHttpConnect(session.get(), host.c_str(), request.port, 0));
  if (!connection) return lastFailure("WinHttpConnect");

  WideText method(request.method), path(request.path);
  InternetHandle exchange(WinHttpOpenRequest(connection.get(), method.c_str(), path.c_str(), nullptr,
                                             WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0));
  if (!exchange) return lastFailure("WinHttpOpenRequest");

  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  if (!WinHttpSetOption(exchange.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never))
    return lastFailure("WinHttpSetOption");

  std::string headerLines;
  for (const auto& [name, value] : request.headers) headerLines += name + ": " + value + "\r\n";
  WideText headers(headerLines);
  clock.apply(exchange.get());
  if (clock.expired()) return failure("WinHttpSendRequest", ERROR_WINHTTP_TIMEOUT);
  if (!WinHttpSendRequest(exchange.get(), headerLines.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                          headerLines.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
    return lastFailure("WinHttpSendRequest");

  clock.apply(exchange.get());
  if (clock.expired()) return failure("WinHttpReceiveResponse", ERROR_WINHTTP_TIMEOUT);
  if (!WinHttpReceiveResponse(exchange.get(), nullptr)) return lastFailure("WinHttpReceiveResponse");

  DWORD status = 0, size = sizeof status;
  if (!WinHttpQueryHeaders(exchange.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    return lastFailure("WinHttpQueryHeaders");

  platform::HttpResponse response;
  response.status = status;
  if (!request.readBody) return response;

  char buffer[8192];
  while (response.body.size() < request.bodyLimit) {
    // A body that trickles in is cut off by the whole-exchange limit, not only by the per-read one.
    clock.apply(exchange.get());
    if (clock.expired()) return failure("WinHttpReadData", ERROR_WINHTTP_TIMEOUT);
    DWORD want = static_cast<DWORD>(std::min(sizeof buffer, request.bodyLimit - response.body.size()));
    DWORD got = 0;
    if (!WinHttpReadData(exchange.get(), buffer, want, &got)) return lastFailure("WinHttpReadData");
    if (got == 0) break;
    response.body.append(buffer, got);
  }
  return response;
}

}  // namespace velkast::win32
