/*
 * Checks how Setup decides that the local agent is up. verifyAgent takes the url and token from
 * local-session.json, posts a ping to that address and tries again after a short pause until a 200
 * arrives or about ten seconds have passed; probeAgent pings an address and token given directly.
 * A simulated machine supplies the files, HTTP listeners and clock, so waits can be checked to the
 * millisecond. A typical test places the session file and a listener, runs the probe, then
 * compares the result with the recorded exchanges, the elapsed time or the count of system calls.
 */
#include <gtest/gtest.h>

#include "install/agent_probe.h"
#include "platform/sim/http.h"
#include "platform/sim/machine.h"
#include "tests/host/test_support.h"

namespace velkast {
namespace {

using namespace std::chrono_literals;
using testing_support::errorText;

constexpr const char* kDataDir = "C:\\ProgramData\\Velkast\\QEL";
constexpr const char* kSessionFile = "C:\\ProgramData\\Velkast\\QEL\\local-session.json";
// The probe wants exactly 64 characters here; tokens of 63 and 65 are refused in the endpoint
// test.
const std::string kToken(64, 'c');

std::string sessionJson(const std::string& url, const std::string& token = kToken) {
  return "{\"url\":\"" + url + "\",\"token\":\"" + token + "\"}";
}

class AgentProbe : public ::testing::Test {
 protected:
  // The folder starts without a session file, so a test has to add one before the probe can learn
  // any address.
  AgentProbe() {
    m.files.addFolder("C:\\ProgramData\\Velkast");
    m.files.addFolder(kDataDir);
  }
  void serveStatus(std::uint32_t status, const std::string& host = "127.0.0.1", std::uint16_t port = 8421) {
    m.http().serve(host, port, [status](const sim::SimHttpExchange&) { return sim::SimHttpReply::withStatus(status); });
  }
  std::chrono::milliseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(m.clock.elapsed());
  }

  sim::SimMachine m;
};

TEST_F(AgentProbe, ThirdAttemptAnswersAndEndsTheWaitAtOnce) {
  m.files.addFile(kSessionFile, sessionJson("http://127.0.0.1:8421"));
  int calls = 0;
  m.http().serve(8421, [&calls](const sim::SimHttpExchange&) {
    // Calls 1 and 2 get 503 and call 3 gets 200, which puts the attempts at 0, 150 and 300 ms.
    return sim::SimHttpReply::withStatus(++calls < 3 ? 503 : 200);
  });
  ASSERT_TRUE(verifyAgent(kDataDir));
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(elapsed(), 300ms);  // two pauses, no waiting after the answer

  const sim::SimHttpExchange& ping = m.http().exchanges.back();
  EXPECT_EQ(ping.method, "POST");
  EXPECT_EQ(ping.path, "/api/ping");
  EXPECT_EQ(ping.userAgent, "Velkast-QEL-Setup/23.0.0");
  EXPECT_EQ(ping.header("Authorization"), "Bearer " + kToken);
}

TEST_F(AgentProbe, GivesUpOnceTheDeadlineHasPassed) {
  struct Case {
    const char* name;
    bool sessionFile;
    std::chrono::milliseconds agentDelay;  // negative: nothing listens
    unsigned attempts;
    std::chrono::milliseconds end;
  };
  const Case cases[] = {
      // Attempts at 0, 150, ..., 9900 ms; the pause after the last one passes the deadline.
      {"missing session file", false, -1ms, 67, 10050ms},
      // A refused connection costs the whole 500 ms connect limit: Windows retries before it gives up.
      {"refused connection", true, -1ms, 16, 10400ms},
      // Each ping times out at 500 ms: attempts at 0, 650, ..., 9750 ms; the last runs to its end.
      {"agent that never answers", true, 5000ms, 16, 10400ms},
  };
  for (const Case& c : cases) {
    // verifyAgent is given no machine and runs against the one constructed last. A new one for
    // each case also starts the clock and the call counters at zero.
    sim::SimMachine machine;
    machine.files.addFolder("C:\\ProgramData\\Velkast");
    machine.files.addFolder(kDataDir);
    if (c.sessionFile) machine.files.addFile(kSessionFile, sessionJson("http://127.0.0.1:8421"));
    if (c.agentDelay >= 0ms) {
      machine.http().serve(8421, [&c](const sim::SimHttpExchange&) {
        sim::SimHttpReply reply = sim::SimHttpReply::ok();
        reply.delay = c.agentDelay;
        return reply;
      });
    }
    EXPECT_EQ(errorText(verifyAgent(kDataDir)), kAgentNotConfirmed) << c.name;
    // Each attempt opens the session file afresh, even when it is missing, so the number of
    // CreateFileW calls is the number of attempts.
    EXPECT_EQ(machine.faults.uses("CreateFileW"), c.attempts) << c.name;
    // In the last two cases this is 16 * (500 + 150) = 10400 ms: a started attempt is not cut
    // short at the deadline, and its pause still follows.
    EXPECT_EQ(machine.clock.elapsed(), c.end) << c.name;
  }
}

TEST_F(AgentProbe, UsesOnlyAcceptableEndpointsAndTokens) {
  struct Case {
    std::string session;
    bool confirmed;
  };
  // The two tokens with escapes decode to exactly 64 characters (60 + 1 + 3 and 62 + 2), so they
  // are refused for their content and not for their length.
  const Case cases[] = {
      {sessionJson("http://127.0.0.1:8421"), true},
      {sessionJson("HTTP://127.0.0.1:8421"), true},
      {sessionJson("http://127.0.0.2:8421"), true},
      {sessionJson("http://[::1]:8421"), true},
      {sessionJson("http://127.0.0.1:8421/"), false},
      {sessionJson("http://127.0.0.1:8421/api"), false},
      {sessionJson("http://127.0.0.1:8421?x=1"), false},
      {sessionJson("http://127.0.0.1:8421#f"), false},
      {sessionJson("http://agent@127.0.0.1:8421"), false},
      {sessionJson("http://localhost:8421"), false},
      {sessionJson("http://192.168.1.20:8421"), false},
      {sessionJson("http://127.0.0.1"), false},
      {sessionJson("http://127.0.0.1:0"), false},
      {sessionJson("http://127.0.0.1:65536"), false},
      {sessionJson("http://127.0.0.1:8421", std::string(63, 'c')), false},
      {sessionJson("http://127.0.0.1:8421", std::string(65, 'c')), false},
      {sessionJson("http://127.0.0.1:8421", std::string(60, 'c') + "\\u0000abc"), false},
      {sessionJson("http://127.0.0.1:8421", std::string(62, 'c') + "\\r\\n"), false},
      {"[\"http://127.0.0.1:8421\"]", false},
      {"{\"url\":8421,\"token\":\"" + kToken + "\"}", false},
      {"{\"url\":\"http://127.0.0.1:8421\"", false},
      {"", false},
  };
  for (const Case& c : cases) {
    sim::SimMachine machine;
    machine.files.addFolder("C:\\ProgramData\\Velkast");
    machine.files.addFolder(kDataDir);
    machine.files.addFile(kSessionFile, c.session);
    for (const char* host : {"127.0.0.1", "127.0.0.2", "::1", "192.168.1.20"})
      machine.http().serve(host, 8421, [](const sim::SimHttpExchange&) { return sim::SimHttpReply::ok(); });
    EXPECT_EQ(verifyAgent(kDataDir).has_value(), c.confirmed) << c.session;
    // An endpoint that is not used is never contacted, nor is the token sent anywhere.
    if (!c.confirmed) {
      EXPECT_TRUE(machine.http().exchanges.empty()) << c.session;
    }
  }
}

TEST_F(AgentProbe, ASessionFileWithANumberOutOfRangeOnlyFailsItsAttempts) {
  serveStatus(200);
  // The url and token are good and a listener would answer 200, but 1e400 lies beyond the largest
  // double, about 1.8e308, and that spoils the whole document.
  m.files.addFile(kSessionFile, R"({"url":"http://127.0.0.1:8421","token":")" + kToken + R"(","pid":1e400})");
  Status verified;
  EXPECT_NO_THROW(verified = verifyAgent(kDataDir));
  EXPECT_EQ(errorText(verified), kAgentNotConfirmed);
  EXPECT_TRUE(m.http().exchanges.empty());
}

TEST_F(AgentProbe, TheAgentCanDeleteItsSessionFileWhileTheProbeReadsIt) {
  m.files.addFile(kSessionFile, sessionJson("http://127.0.0.1:8421"));
  // Stays empty if the hook never runs, which the ASSERT below tells apart from a deletion that
  // was refused.
  std::optional<platform::SysStatus> deleted;
  m.files.afterOpen = [&](const std::string& path) {
    // Deletes on the first open only. Windows allows this while a handle is open only if the
    // reader shared deletion.
    if (path == kSessionFile && !deleted) deleted = m.files.remove(kSessionFile);
  };
  (void)verifyAgent(kDataDir);
  ASSERT_TRUE(deleted);
  EXPECT_TRUE(deleted->has_value()) << "the reader shares deletion";
  EXPECT_FALSE(m.files.exists(kSessionFile));
}

TEST_F(AgentProbe, SessionFileOf8192BytesIsIgnored) {
  m.http().serve(8421, [](const sim::SimHttpExchange&) { return sim::SimHttpReply::ok(); });
  for (std::size_t size : {8191u, 8192u}) {
    std::string json = sessionJson("http://127.0.0.1:8421");
    // Trailing blanks leave the JSON valid, so size alone separates the two rounds: the text has
    // 106 characters and gets 8085 or 8086 blanks.
    json.append(size - json.size(), ' ');
    m.files.addFile(kSessionFile, json);
    EXPECT_EQ(verifyAgent(kDataDir).has_value(), size == 8191) << size;
    (void)m.files.remove(kSessionFile);
  }
  // The single ping belongs to the 8191-byte file; the larger one never led to a request.
  EXPECT_EQ(m.http().exchanges.size(), 1u);
}

TEST_F(AgentProbe, OnlyStatus200WithinTheTimeLimitConfirms) {
  struct Case {
    sim::SimHttpReply reply;
    bool confirmed;
  };
  // The limit excludes its own value: an answer after 499 ms counts, one after 500 ms comes too
  // late.
  sim::SimHttpReply slow = sim::SimHttpReply::ok(), tooSlow = sim::SimHttpReply::ok();
  slow.delay = 499ms;
  tooSlow.delay = 500ms;
  const Case cases[] = {
      {sim::SimHttpReply::ok(), true},
      {slow, true},
      {tooSlow, false},
      {sim::SimHttpReply::withStatus(204), false},
      {sim::SimHttpReply::withStatus(401), false},
      {sim::SimHttpReply::redirect("http://127.0.0.1:9999/api/ping"), false},
      {sim::SimHttpReply::redirect("http://127.0.0.1:9999/api/ping", 307), false},
  };
  for (const Case& c : cases) {
    // Serving the port again has to replace the handler of the previous row, or later rows would
    // see an old reply.
    m.http().serve(8421, [&c](const sim::SimHttpExchange&) { return c.reply; });
    EXPECT_EQ(probeAgent("127.0.0.1", 8421, kToken), c.confirmed) << c.reply.status << " after " << c.reply.delay.count();
  }
  EXPECT_FALSE(probeAgent("127.0.0.1", 8422, kToken));  // nothing listens there
}

TEST_F(AgentProbe, AFailingWinHttpCallFailsOnlyThatAttempt) {
  m.files.addFile(kSessionFile, sessionJson("http://127.0.0.1:8421"));
  serveStatus(200);
  for (const char* call : {"WinHttpOpen", "WinHttpConnect", "WinHttpOpenRequest", "WinHttpSetOption",
                           "WinHttpSendRequest", "WinHttpReceiveResponse", "WinHttpQueryHeaders"}) {
    // The machine is shared by all rounds and its call counts carry over, so uses + 1 strikes the
    // next call of that name, in the first attempt of this round.
    m.faults.inject(call, m.faults.uses(call) + 1, 12030);
    auto before = m.clock.elapsed();
    EXPECT_TRUE(verifyAgent(kDataDir)) << call;
    // One failed attempt, one pause of 150 ms, then a success that returns without pausing again.
    EXPECT_EQ(m.clock.elapsed() - before, 150ms) << call;
  }
}

}  // namespace
}  // namespace velkast
