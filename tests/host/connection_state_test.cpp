/*
 * Runs readConnectionState against a simulated machine and checks the single word it leaves in the
 * session. The query takes the agent's address and token from the session file, sends one status
 * request to the loopback address and reduces the answer to a state. The tests change the file,
 * the reply, the timing or the transport, one at a time, and expect "unknown" whenever the answer
 * can't be relied on. Where the file itself is refused, they also check that no request went out.
 * The last test maps the words to the lines shown to the user.
 */
#include <gtest/gtest.h>

#include "platform/sim/http.h"
#include "platform/sim/machine.h"
#include "state/connection_state.h"

namespace velkast {
namespace {

using namespace std::chrono_literals;

constexpr const char* kDataDir = "C:\\ProgramData\\Velkast\\QEL";
constexpr const char* kSessionFile = "C:\\ProgramData\\Velkast\\QEL\\local-session.json";
// Owned by Administrators, with inheritance from above cut off and full access for SYSTEM and
// Administrators only; OICI passes the entries on to files and folders below.
constexpr const char* kAdminOnly = "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
// The required length is 64 characters; the rows further down show 63 and 65 refused.
const std::string kToken(64, 'f');

// Values go in without escaping, so a caller can pass JSON escapes and have the reader decode
// them.
std::string sessionJson(const std::string& url, const std::string& token = kToken) {
  return "{\"url\":\"" + url + "\",\"token\":\"" + token + "\"}";
}

// The enrolled argument is inserted bare, without quotes, so that a row can send true, false or
// the wrongly typed string "true".
std::string statusJson(const char* version, const char* deviceId, const char* enrolled, const char* state) {
  return std::string("{\"version\":\"") + version + "\",\"device_id\":\"" + deviceId + "\",\"enrolled\":" + enrolled +
         ",\"connection_state\":\"" + state + "\",\"hub\":\"https://hub.example\"}";
}

// Starts each test with a session file that would be accepted and points at port 8421, but with
// nothing listening there. A test that expects an answer has to call serve() first.
class ConnectionState : public ::testing::Test {
 protected:
  ConnectionState() {
    m.files.addFolder("C:\\ProgramData\\Velkast", kAdminOnly);
    m.files.addFolder(kDataDir, kAdminOnly);
    m.files.addFile(kSessionFile, sessionJson("http://127.0.0.1:8421"));
    session.dataDir = kDataDir;
  }
  // The reply is captured by value because the handler runs later, during the query. Calling
  // serve() again replaces the earlier reply, which the table tests rely on.
  void serve(sim::SimHttpReply reply) {
    m.http().serve(8421, [reply](const sim::SimHttpExchange&) { return reply; });
  }
  std::string query() {
    session.connectionState = "connected";  // a stale word from an earlier query must not survive
    readConnectionState(session);
    return session.connectionState;
  }

  sim::SimMachine m;
  setupSession session;
};

// With enrolled true and a device id, the exact word "connected" gives connected and any other
// word in the table gives registered. Without both, only "pending" and "blocked" pass through, in
// exactly that spelling; even "connected" becomes unknown. All this holds only for a 200 reply
// whose version is exactly 23.0.0 and whose body is one well-formed object. A null enrolled counts
// as not enrolled, while a string there spoils the whole answer.
TEST_F(ConnectionState, ReducesTheAgentsAnswerToOneWord) {
  struct Case {
    sim::SimHttpReply reply;
    const char* state;
  };
  const Case cases[] = {
      {sim::SimHttpReply::ok(statusJson("23.0.0", "dev-1", "true", "connected")), "connected"},
      {sim::SimHttpReply::ok(statusJson("23.0.0", "dev-1", "true", "pending")), "registered"},
      {sim::SimHttpReply::ok(statusJson("23.0.0", "dev-1", "true", "Connected")), "registered"},
      {sim::SimHttpReply::ok(statusJson("23.0.0", "", "true", "pending")), "pending"},
      {sim::SimHttpReply::ok(statusJson("23.0.0", "", "false", "blocked")), "blocked"},
      {sim::SimHttpReply::ok(statusJson("23.0.0", "dev-1", "false", "pending")), "pending"},
      {sim::SimHttpReply::ok(statusJson("23.0.0", "", "false", "Blocked")), "unknown"},
      {sim::SimHttpReply::ok(statusJson("23.0.0", "", "false", "connected")), "unknown"},
      {sim::SimHttpReply::ok(statusJson("23.0.0", "", "false", "")), "unknown"},
      {sim::SimHttpReply::ok(statusJson("23.0.1", "dev-1", "true", "connected")), "unknown"},
      {sim::SimHttpReply::ok(statusJson("v23.0.0", "dev-1", "true", "connected")), "unknown"},
      {sim::SimHttpReply::ok(statusJson("23.0.0", "dev-1", "\"true\"", "connected")), "unknown"},
      {sim::SimHttpReply::ok("{\"version\":\"23.0.0\",\"enrolled\":null,\"connection_state\":\"pending\"}"), "pending"},
      {sim::SimHttpReply::ok("{\"version\":\"23.0.0\",\"connection_state\":\"pending\"} x"), "unknown"},
      {sim::SimHttpReply::ok("[]"), "unknown"},
      {sim::SimHttpReply::ok(""), "unknown"},
      {sim::SimHttpReply{500, statusJson("23.0.0", "dev-1", "true", "connected")}, "unknown"},
      {sim::SimHttpReply{302, statusJson("23.0.0", "dev-1", "true", "connected")}, "unknown"},
      {sim::SimHttpReply::redirect("http://127.0.0.1:9000/api/status"), "unknown"},
  };
  for (const Case& c : cases) {
    serve(c.reply);
    EXPECT_EQ(query(), c.state) << c.reply.status << " " << c.reply.body;
  }
  // The last exchange belongs to the redirect row, and its port is still 8421, not the 9000 the
  // reply points to.
  const sim::SimHttpExchange& request = m.http().exchanges.back();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.host, "127.0.0.1");
  EXPECT_EQ(request.port, 8421);
  EXPECT_EQ(request.path, "/api/status");
  EXPECT_EQ(request.header("Authorization"), "Bearer " + kToken);
}

TEST_F(ConnectionState, SendsNothingForAnUnsafeSessionFile) {
  struct Case {
    const char* name;
    std::string content;  // empty: no file
    const char* sddl;
  };
  // Two rows are built so that only one rule can refuse them. The line break row has 62 letters
  // plus two JSON escapes that decode to one character each, 64 in all, so its length is right and
  // its characters are not. The oversized row only adds trailing spaces, which JSON allows, so its
  // size alone is at fault.
  const Case cases[] = {
      {"missing", "", ""},
      {"readable by users", sessionJson("http://127.0.0.1:8421"), "O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;BU)"},
      {"owned by a user", sessionJson("http://127.0.0.1:8421"),
       "O:S-1-5-21-1004336348-1177238915-682003330-1001D:P(A;;FA;;;SY)(A;;FA;;;BA)"},
      {"localhost", sessionJson("http://localhost:8421"), ""},
      {"other loopback address", sessionJson("http://127.0.0.2:8421"), ""},
      {"IPv6 loopback", sessionJson("http://[::1]:8421"), ""},
      {"no port", sessionJson("http://127.0.0.1"), ""},
      {"trailing slash", sessionJson("http://127.0.0.1:8421/"), ""},
      {"user information", sessionJson("http://a:b@127.0.0.1:8421"), ""},
      {"https", sessionJson("https://127.0.0.1:8421"), ""},
      {"63-character token", sessionJson("http://127.0.0.1:8421", std::string(63, 'f')), ""},
      {"65-character token", sessionJson("http://127.0.0.1:8421", std::string(65, 'f')), ""},
      {"token with a line break", sessionJson("http://127.0.0.1:8421", std::string(62, 'f') + "\\r\\n"), ""},
      {"not an object", "\"http://127.0.0.1:8421\"", ""},
      {"oversized", sessionJson("http://127.0.0.1:8421") + std::string(8193, ' '), ""},
  };
  for (const Case& c : cases) {
    // A new machine for each row, so that neither a file nor a recorded request from an earlier
    // row can affect the result.
    sim::SimMachine machine;
    machine.files.addFolder("C:\\ProgramData\\Velkast", kAdminOnly);
    machine.files.addFolder(kDataDir, kAdminOnly);
    if (!c.content.empty()) machine.files.addFile(kSessionFile, c.content, c.sddl);
    // The other loopback addresses answer as well, so a URL wrongly accepted for one of them would
    // show up as connected.
    for (const char* host : {"127.0.0.1", "127.0.0.2", "::1"}) {
      machine.http().serve(host, 8421, [](const sim::SimHttpExchange&) {
        return sim::SimHttpReply::ok(statusJson("23.0.0", "dev-1", "true", "connected"));
      });
    }
    setupSession s;
    s.dataDir = kDataDir;
    readConnectionState(s);
    EXPECT_EQ(s.connectionState, "unknown") << c.name;
    EXPECT_TRUE(machine.http().exchanges.empty()) << c.name;
  }
}

TEST_F(ConnectionState, BodyOf32768BytesIsTheLimit) {
  for (std::size_t size : {32767u, 32768u, 32769u, 40000u}) {
    std::string body = statusJson("23.0.0", "dev-1", "true", "connected");
    // Trailing spaces keep the JSON valid, so size alone decides. One byte over the limit gives
    // unknown although the complete object stands at the front: an overlong body is refused, not
    // cut and parsed.
    body.append(size - body.size(), ' ');
    serve(sim::SimHttpReply::ok(body));
    EXPECT_EQ(query(), size <= 32768 ? "connected" : "unknown") << size;
  }
}

// The limit covers waiting for the head and reading the body together. Times come from the
// simulated machine's clock, so they can be compared exactly.
TEST_F(ConnectionState, GivesUpAfterOneSecondOnTheWholeExchange) {
  struct Case {
    const char* name;
    std::chrono::milliseconds delay;
    std::size_t trickleBytes;
    std::chrono::milliseconds trickleInterval;
    const char* state;
    std::chrono::milliseconds spent;
  };
  const std::string body = statusJson("23.0.0", "dev-1", "true", "connected");  // 100 bytes or so
  // The body is 115 bytes. A quarter plus one is 29, so it arrives in four pieces at 200 ms, 800
  // ms in total. Pieces of 8 bytes need 15 steps of 150 ms, or 2250 ms, and the last row needs 700
  // ms plus 12 steps of 100 ms. Both are given up at 1000 ms.
  const Case cases[] = {
      {"prompt", 0ms, 0, 0ms, "connected", 0ms},
      {"slow but in time", 999ms, 0, 0ms, "connected", 999ms},
      {"no answer", 5000ms, 0, 0ms, "unknown", 1000ms},
      {"trickling within the second", 0ms, body.size() / 4 + 1, 200ms, "connected", 800ms},
      // Every byte arrives well within the receive limit, but the whole exchange takes too long.
      {"trickling past the second", 0ms, 8, 150ms, "unknown", 1000ms},
      {"late head, then trickling", 700ms, 10, 100ms, "unknown", 1000ms},
  };
  for (const Case& c : cases) {
    sim::SimHttpReply reply = sim::SimHttpReply::ok(body);
    reply.delay = c.delay;
    reply.trickleBytes = c.trickleBytes;
    reply.trickleInterval = c.trickleInterval;
    serve(reply);
    // The clock runs on from row to row, so only the difference counts.
    auto before = m.clock.elapsed();
    EXPECT_EQ(query(), c.state) << c.name;
    EXPECT_EQ(m.clock.elapsed() - before, c.spent) << c.name;
  }
}

TEST_F(ConnectionState, RefusedOrFailingTransportLeavesUnknown) {
  EXPECT_EQ(query(), "unknown");  // nothing listens
  serve(sim::SimHttpReply::ok(statusJson("23.0.0", "dev-1", "true", "connected")));
  for (const char* call : {"WinHttpSendRequest", "WinHttpReceiveResponse", "WinHttpReadData"}) {
    // Counts are kept per call name since the start of the test, so one more than the uses so far
    // makes the very next use fail.
    m.faults.inject(call, m.faults.uses(call) + 1, 12030);
    EXPECT_EQ(query(), "unknown") << call;
  }
  // Each fault hits a single use, and a failed query leaves nothing behind that spoils the next
  // one.
  EXPECT_EQ(query(), "connected");
}

// A number beyond a double in either file the query reads leaves the state unknown; the query never throws.
TEST_F(ConnectionState, NumbersOutOfRangeLeaveUnknownWithoutThrowing) {
  for (const char* number : {"1e400", "-1e400", "1e708"}) {
    // The rest of the reply would give connected, so the number alone turns the answer into
    // unknown.
    const std::string reply = R"({"version":"23.0.0","device_id":"dev-1","enrolled":true,)"
                              R"("connection_state":"connected","uptime":)" + std::string(number) + "}";
    serve(sim::SimHttpReply::ok(reply));
    std::string state;
    EXPECT_NO_THROW(state = query()) << number;
    EXPECT_EQ(state, "unknown") << number;

    // Now the number goes into the session file while the served reply is good again.
    m.files.addFile(kSessionFile, R"({"url":"http://127.0.0.1:8421","token":")" + kToken + R"(","pid":)" + number + "}");
    serve(sim::SimHttpReply::ok(statusJson("23.0.0", "dev-1", "true", "connected")));
    // Requests from earlier queries stay in the list, so the check compares counts instead of
    // expecting it to be empty.
    const std::size_t sent = m.http().exchanges.size();
    EXPECT_NO_THROW(state = query()) << number;
    EXPECT_EQ(state, "unknown") << number;
    EXPECT_EQ(m.http().exchanges.size(), sent) << "an undecodable session file sends nothing";
    // The first half of the next round needs a readable session file again.
    m.files.addFile(kSessionFile, sessionJson("http://127.0.0.1:8421"));
  }
}

// Words are matched exactly: an empty or differently capitalised one gets the same line as
// "unknown".
TEST(ConnectionStatusLine, OneLinePerState) {
  const std::pair<const char*, const char*> cases[] = {
      {"connected", "Installed and connected to Velkast."},
      {"registered", "Installed; registered, waiting for a fresh connection."},
      {"pending", "Installed; waiting for a connection. Retrying automatically."},
      {"blocked", "Installed; connection needs Velkast support review."},
      {"unknown", "Installed; the connection has not been confirmed."},
      {"", "Installed; the connection has not been confirmed."},
      {"Connected", "Installed; the connection has not been confirmed."},
  };
  // The lines are C strings, which EXPECT_EQ would compare by address.
  for (const auto& [state, line] : cases) EXPECT_STREQ(connectionStatusLine(state), line) << state;
}

}  // namespace
}  // namespace velkast
