/*
 * Plays the network for HTTP requests on the simulated machine: handlers registered per host and
 * port answer, and time passes on the machine's clock instead of in real waits. Sending first
 * records the request, then runs the exchange phase by phase in WinHTTP's call order, and finally
 * writes the outcome into the same record. Before each phase the machine's faults may supply an
 * error code, which ends the exchange as a failure of that call.
 */
#include "platform/sim/http.h"

#include <algorithm>

#include "platform/sim/machine.h"
#include "support/text.h"

namespace velkast::sim {

namespace {
constexpr WinCode kWinHttpTimeout = 12002;        // ERROR_WINHTTP_TIMEOUT
constexpr WinCode kWinHttpCannotConnect = 12029;  // ERROR_WINHTTP_CANNOT_CONNECT

using Failure = std::unexpected<platform::HttpFailure>;
Failure failure(const char* call, WinCode code) { return Failure(platform::HttpFailure{call, code}); }
}  // namespace

std::optional<std::string> SimHttpExchange::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (equalFold(key, name)) return value;
  return std::nullopt;
}

// Serving a host and port again replaces the earlier handler.
void SimHttp::serve(const std::string& host, std::uint16_t port, SimHttpHandler handler) {
  endpoints_[{host, port}] = std::move(handler);
}

void SimHttp::stop(const std::string& host, std::uint16_t port) { endpoints_.erase({host, port}); }

std::expected<platform::HttpResponse, platform::HttpFailure> SimHttp::send(const platform::HttpRequest& request) {
  SimHttpExchange sent;
  sent.method = request.method;
  sent.host = request.host;
  sent.port = request.port;
  sent.path = request.path;
  sent.userAgent = request.userAgent;
  sent.headers = request.headers;
  // Recorded before the exchange runs, so a failed attempt leaves a record too and the handler can
  // be given it.
  exchanges.push_back(std::move(sent));
  const std::size_t index = exchanges.size() - 1;
  auto result = exchange(request, index);
  SimHttpExchange& record = exchanges[index];
  if (result) {
    record.status = result->status;
    record.bodyBytes = result->body.size();
  } else {
    // Body bytes read before a failure are dropped with the response; the record keeps just the
    // failed call and its code.
    record.failedCall = result.error().call;
    record.failureCode = result.error().code;
  }
  return result;
}

std::expected<platform::HttpResponse, platform::HttpFailure> SimHttp::exchange(const platform::HttpRequest& request,
                                                                               std::size_t index) {
  SimClock& clock = machine_.clock;
  Faults& faults = machine_.faults;
  const auto started = clock.elapsed();
  // What is left of the whole-exchange limit caps every wait, as the adapter does before each phase.
  auto waitLimit = [&](std::chrono::milliseconds phase) -> std::chrono::nanoseconds {
    if (!request.totalTimeout) return phase;
    auto left = std::chrono::nanoseconds(*request.totalTimeout) - (clock.elapsed() - started);
    // With a total of 5 s and 4 s used, a 3 s phase gets 1 s; after 6 s the negative remainder
    // becomes 0, and then even an instant reply times out.
    return std::clamp<std::chrono::nanoseconds>(left, std::chrono::nanoseconds(0), phase);
  };

  if (auto code = faults.use("WinHttpOpen")) return failure("WinHttpOpen", *code);
  (void)faults.use("WinHttpSetTimeouts");  // its result is not checked
  if (auto code = faults.use("WinHttpConnect")) return failure("WinHttpConnect", *code);
  if (auto code = faults.use("WinHttpOpenRequest")) return failure("WinHttpOpenRequest", *code);
  if (auto code = faults.use("WinHttpSetOption")) return failure("WinHttpSetOption", *code);
  if (auto code = faults.use("WinHttpSendRequest")) return failure("WinHttpSendRequest", *code);

  auto endpoint = endpoints_.find({request.host, request.port});
  if (endpoint == endpoints_.end()) {
    auto connectLimit = waitLimit(request.connectTimeout);
    // A tie counts as a timeout, and the clock moves by the limit, not by the longer refusal time.
    if (refusedConnectTime >= connectLimit) {
      clock.advance(connectLimit);
      return failure("WinHttpSendRequest", kWinHttpTimeout);
    }
    clock.advance(refusedConnectTime);
    return failure("WinHttpSendRequest", kWinHttpCannotConnect);
  }
  SimHttpHandler handler = endpoint->second;  // the handler may stop its own endpoint
  // Set before the handler runs, so it stays true when a later phase fails.
  exchanges[index].answered = true;
  const SimHttpReply reply = handler(exchanges[index]);

  if (auto code = faults.use("WinHttpReceiveResponse")) return failure("WinHttpReceiveResponse", *code);
  auto headLimit = waitLimit(request.receiveTimeout);
  if (reply.delay >= headLimit) {
    clock.advance(headLimit);
    return failure("WinHttpReceiveResponse", kWinHttpTimeout);
  }
  clock.advance(reply.delay);
  if (auto code = faults.use("WinHttpQueryHeaders")) return failure("WinHttpQueryHeaders", *code);

  platform::HttpResponse response;
  response.status = reply.status;
  if (!request.readBody) return response;

  // A body over the limit is cut without an error: 10 bytes with a limit of 6 succeed with 6.
  const std::size_t wanted = std::min(reply.body.size(), request.bodyLimit);
  while (response.body.size() < wanted) {
    if (auto code = faults.use("WinHttpReadData")) return failure("WinHttpReadData", *code);
    std::size_t chunk = wanted - response.body.size();
    // The receive limit applies to each piece, so a slow body can outlast it in total and is
    // stopped just by the whole-exchange limit. Ten bytes in pieces of 4 take three intervals (4,
    // 4, 2); with 0 the body arrives in one read and no time passes.
    if (reply.trickleBytes != 0) {
      auto readLimit = waitLimit(request.receiveTimeout);
      if (reply.trickleInterval >= readLimit) {
        clock.advance(readLimit);
        return failure("WinHttpReadData", kWinHttpTimeout);
      }
      clock.advance(reply.trickleInterval);
      chunk = std::min(chunk, reply.trickleBytes);
    }
    response.body.append(reply.body, response.body.size(), chunk);
  }
  return response;
}

}  // namespace velkast::sim
