// The WinHTTP adapter against a real loopback server in this process: the agent's ping and status request
// as Setup sends them, redirects not followed, the body limit and the whole-exchange limit.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/file_io.h"
#include "harness/wine_paths.h"
#include "install/agent_probe.h"
#include "platform/http.h"
#include "platform/port.h"
#include "state/connection_state.h"
#include "support/win_path.h"

namespace velkast {
namespace {

// What the server sends on one connection.
struct Answer {
  // Sent exactly as it stands, so it must already contain the blank line that ends it.
  std::string head;
  std::string body;
  // Passes after the request is read and before the first byte of the head.
  DWORD headDelayMs = 0;
  std::size_t trickleBytes = 0;  // 0: the body at once
  DWORD trickleMs = 0;
  DWORD headByteMs = 0;  // not 0: the head goes one byte at a time, this far apart
};

// Status 200 with body "{}" gives "HTTP/1.1 200 X", "Content-Length: 2", "Connection: close" and a
// blank line. Each extra header must bring its own line end. The close header matters: the script
// has one entry per connection, so a client must not send a second request over the same one.
Answer answer(int status, const std::string& body, const std::string& extraHeaders = "") {
  return Answer{"HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\nConnection: close\r\n" + extraHeaders + "\r\n",
                body};
}

// Answers one scripted connection after another on 127.0.0.1 and a free port, then stops by itself:
// it waits at most a few seconds for each connection and serves no more than its script.
class LoopbackServer {
 public:
  // The system picks the port. The backlog lets a client connect while the thread is still busy
  // with the previous one. On failure the port stays 0 and no thread runs.
  explicit LoopbackServer(std::vector<Answer> script) : script_(std::move(script)) {
    WSADATA data{};
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    int size = sizeof address;
    if (listener_ == INVALID_SOCKET || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 4) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "loopback server: " << WSAGetLastError();
      return;
    }
    port_ = ntohs(address.sin_port);
    worker_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    // Set before the join, so a thread waiting for a connection gives up at its next 50 ms tick
    // instead of after the full wait. The socket is closed only after the join, because the thread
    // uses it.
    stopping_ = true;
    if (worker_.joinable()) worker_.join();
    if (listener_ != INVALID_SOCKET) closesocket(listener_);
    if (started_) WSACleanup();
  }
  std::uint16_t port() const { return port_; }
  // Returns a copy taken under the lock, as the thread may still be adding. A request is recorded
  // before its answer goes out, so a client that has its answer will find its request here.
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    for (const Answer& a : script_) {
      SOCKET client = acceptWithin(5000);
      // One connection that does not come in time ends the whole script; later entries are not
      // served.
      if (client == INVALID_SOCKET) return;
      DWORD limit = 5000;
      setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
      std::string request;
      char buffer[4096];
      // Stops at the end of the head or at 64 KiB. If the client falls silent or closes, what came
      // so far is recorded and answered.
      while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        int n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      Sleep(a.headDelayMs);
      bool sent = true;
      if (a.headByteMs == 0) {
        sent = sendAll(client, a.head);
      } else {
        // A client that hangs up makes the send fail, which ends the loop early and lets the
        // server move on to its next entry.
        for (std::size_t at = 0; sent && at < a.head.size() && !stopping_; ++at) {
          Sleep(a.headByteMs);
          sent = sendAll(client, a.head.substr(at, 1));
        }
      }
      for (std::size_t at = 0; sent && at < a.body.size();) {
        // Without trickling the chunk is the whole rest. With 20 bytes a piece, a body of 281
        // bytes goes out as fourteen pieces of 20 and one of 1.
        std::size_t chunk = a.trickleBytes == 0 ? a.body.size() - at : std::min(a.trickleBytes, a.body.size() - at);
        if (a.trickleBytes != 0) Sleep(a.trickleMs);
        sent = sendAll(client, a.body.substr(at, chunk));
        at += chunk;
      }
      shutdown(client, SD_SEND);
      closesocket(client);
    }
  }
  // Waits in slices of 50 ms, so 5000 ms means up to 100 rounds, and looks at the stop flag
  // between them. The set is rebuilt in each round because select overwrites it.
  SOCKET acceptWithin(int ms) {
    for (int waited = 0; waited < ms && !stopping_; waited += 50) {
      fd_set ready;
      FD_ZERO(&ready);
      FD_SET(listener_, &ready);
      timeval tick{0, 50000};
      if (select(0, &ready, nullptr, nullptr, &tick) == 1) return accept(listener_, nullptr, nullptr);
    }
    return INVALID_SOCKET;
  }
  // One send may take fewer bytes than offered, so the rest is offered again from where it
  // stopped. False means that the connection is gone.
  static bool sendAll(SOCKET s, const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
      int n = send(s, bytes.data() + at, static_cast<int>(bytes.size() - at), 0);
      if (n <= 0) return false;
      at += static_cast<std::size_t>(n);
    }
    return true;
  }

  std::vector<Answer> script_;
  bool started_ = false;
  SOCKET listener_ = INVALID_SOCKET;
  std::uint16_t port_ = 0;
  std::thread worker_;
  // Written by the destroying thread while the worker reads it, hence atomic.
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(AgentPingOverWinHttp, VerifyAgentReadsTheSessionFileAndPings) {
  // The first answer is a refusal, so the verification succeeds only by asking again; the two
  // recorded requests below prove that it did.
  LoopbackServer agent({answer(503, ""), answer(200, "")});
  const std::string dataDir = winetest::scratchFolder("agent-probe");
  const std::string url = "http://127.0.0.1:" + std::to_string(agent.port());
  ASSERT_TRUE(writeWholeFile(joinPath(dataDir, {"local-session.json"}),
                             "{\"url\":\"" + url + "\",\"token\":\"" + kToken + "\"}"));
  auto verified = verifyAgent(dataDir);
  ASSERT_TRUE(verified) << verified.error().message();

  auto seen = agent.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[1].starts_with("POST /api/ping HTTP/1.1\r\n")) << seen[1];
  EXPECT_NE(seen[1].find("\r\nAuthorization: Bearer " + kToken + "\r\n"), std::string::npos) << seen[1];
  EXPECT_NE(seen[1].find("\r\nUser-Agent: Velkast-QEL-Setup/23.0.0\r\n"), std::string::npos) << seen[1];
}

TEST(AgentPingOverWinHttp, OnlyStatus200Confirms) {
  // Built first because its port goes into the redirect. It expects no visitor, and its destructor
  // ends the wait early.
  LoopbackServer elsewhere({answer(200, "")});
  const std::string moved = "Location: http://127.0.0.1:" + std::to_string(elsewhere.port()) + "/api/ping\r\n";
  LoopbackServer agent({answer(204, ""), answer(302, "", moved), answer(307, "", moved), answer(200, "")});
  // One probe for each scripted answer, in order: 204, 302, 307 and 200. The first shows that
  // another success status is not enough.
  EXPECT_FALSE(probeAgent("127.0.0.1", agent.port(), kToken));
  EXPECT_FALSE(probeAgent("127.0.0.1", agent.port(), kToken));
  EXPECT_FALSE(probeAgent("127.0.0.1", agent.port(), kToken));
  EXPECT_TRUE(probeAgent("127.0.0.1", agent.port(), kToken));
  EXPECT_TRUE(elsewhere.requests().empty());  // no redirect was followed
  EXPECT_EQ(agent.requests().size(), 4u);
}

TEST(AgentPingOverWinHttp, NothingListening) {
  // The server below has an empty script and exists only to obtain a port; once its block ends,
  // the socket is closed and nothing listens there.
  std::uint16_t port = 0;
  { LoopbackServer closed({}); port = closed.port(); }
  platform::HttpRequest ping;
  ping.method = "POST";
  ping.host = "127.0.0.1";
  ping.port = port;
  ping.path = "/api/ping";
  auto sent = platform::os().http->send(ping);
  ASSERT_FALSE(sent);
  // WinHttpConnect does not contact the server yet, so a refused connection first shows in the
  // send.
  EXPECT_EQ(sent.error().call, "WinHttpSendRequest");
}

TEST(StatusOverWinHttp, BodyLimitAndWholeExchangeLimit) {
  const std::string status = "{\"version\":\"23.0.0\",\"device_id\":\"d\",\"enrolled\":true,\"connection_state\":\"pending\"}";
  // 200 blanks and 81 bytes of JSON make 281 bytes, or 15 pieces. At 150 ms each the body takes
  // about 2.25 seconds, though no single read waits long.
  Answer trickle = answer(200, std::string(200, ' ') + status);
  trickle.trickleBytes = 20;
  trickle.trickleMs = 150;  // each piece well within the receive limit, the whole far beyond one second
  Answer late = answer(200, status);
  late.headDelayMs = 1500;
  // The order of the script is the order of the four sends below, which all reuse one request.
  LoopbackServer agent({answer(200, status), answer(200, status + std::string(40000, ' ')), trickle, late});
  const platform::HttpRequest request = statusRequest(LoopbackEndpoint{"127.0.0.1", agent.port()}, kToken);

  auto whole = platform::os().http->send(request);
  ASSERT_TRUE(whole) << whole.error().call << " " << whole.error().code;
  EXPECT_EQ(whole->status, 200u);
  EXPECT_EQ(whole->body, status);

  auto oversized = platform::os().http->send(request);
  // Too long a body is not an error of the adapter: the send succeeds, and the extra byte is how a
  // caller can tell that the limit was passed. The server offered 40,081 bytes.
  ASSERT_TRUE(oversized);
  EXPECT_EQ(oversized->body.size(), kStatusReplyLimit + 1);  // read stops one byte past the limit

  auto trickled = platform::os().http->send(request);
  ASSERT_FALSE(trickled);
  // The head arrived at once, so time runs out while the body is being read.
  EXPECT_EQ(trickled.error().call, "WinHttpReadData");
  EXPECT_EQ(trickled.error().code, 12002u);  // ERROR_WINHTTP_TIMEOUT

  auto slow = platform::os().http->send(request);
  ASSERT_FALSE(slow);
  // Wine reads the head inside WinHttpSendRequest already; Windows in WinHttpReceiveResponse.
  EXPECT_TRUE(slow.error().call == "WinHttpReceiveResponse" || slow.error().call == "WinHttpSendRequest")
      << slow.error().call;
  EXPECT_EQ(slow.error().code, 12002u);

  auto seen = agent.requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(seen[0].starts_with("GET /api/status HTTP/1.1\r\n")) << seen[0];
  EXPECT_NE(seen[0].find("\r\nAuthorization: Bearer " + kToken + "\r\n"), std::string::npos) << seen[0];
}

// WinHTTP's limits apply to each read: a head that arrives a byte at a time, each well within the receive
// limit, must still end the status query after its second and a ping after its four phases.
TEST(StatusOverWinHttp, AHeadTrickledByteByByteIsCutOffByTheWholeLimit) {
  Answer trickled = answer(200, "{}");
  // The head is 56 bytes long, so sending all of it would take 11.2 seconds, far beyond either
  // limit tested here.
  trickled.headByteMs = 200;
  // One entry for the status query and one for the ping; the server reaches the second after the
  // first client has hung up.
  LoopbackServer agent({trickled, trickled});
  using Clock = std::chrono::steady_clock;

  auto began = Clock::now();
  auto status = platform::os().http->send(statusRequest(LoopbackEndpoint{"127.0.0.1", agent.port()}, kToken));
  auto took = Clock::now() - began;
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().code, 12002u) << status.error().call;
  // The lower bound shows that the time limit ended the query and not an early failure; it sits a
  // little under a second to allow for timer slack.
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::milliseconds(1600)) << "the status query ends after about one second";

  began = Clock::now();
  EXPECT_FALSE(probeAgent("127.0.0.1", agent.port(), kToken));
  took = Clock::now() - began;
  // Four phases of 500 ms make 2000 ms; the other 600 ms are slack for a slow machine.
  EXPECT_LT(took, std::chrono::milliseconds(2600)) << "a ping ends within its four 500 ms phases";
}

}  // namespace
}  // namespace velkast
