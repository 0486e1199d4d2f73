/*
 * Runs retireLegacyUserAgent on a simulated machine that has a paired service and, in one account,
 * an older per-user agent started at sign-in. LegacyMachine builds that state, a case changes one
 * part of it, and the test then looks at the returned error, the Run value, the HTTP requests, the
 * log and the open handles. The agent is asked to shut down before its Run value is deleted, so a
 * case can end with a request sent and the value still there. The last test covers settings, links
 * and session data that point at the service's own files, endpoint or token.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>

#include "core/log_writer.h"
#include "platform/sim/http.h"
#include "platform/sim/machine.h"
#include "platform/sim/registry.h"
#include "state/legacy_retirement.h"
#include "tests/host/test_support.h"

namespace velkast {
namespace {

using namespace std::chrono_literals;
using platform::RegistryRoot;
using testing_support::errorText;

constexpr const char* kDataDir = "C:\\ProgramData\\Velkast\\QEL";
constexpr const char* kStatePath = "C:\\ProgramData\\Velkast\\QEL\\agent-state.json";
// Owned by Administrators and closed to inheritance from above, with full access for SYSTEM and
// Administrators only. OICI passes these rights on to files and folders below.
constexpr const char* kAdminFolder = "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
// The same rights for a single file, which has nothing below it and needs no inheritance flags.
constexpr const char* kAdminFile = "O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)";
constexpr const char* kLegacyDir = "C:\\Users\\tech\\AppData\\Local\\Velkast\\QEL";
constexpr const char* kLegacyAgent = "C:\\Users\\tech\\AppData\\Local\\Velkast\\QEL\\Velkast-QEL-Agent.exe";
constexpr const char* kLegacySession = "C:\\Users\\tech\\AppData\\Local\\Velkast\\QEL\\local-session.json";
constexpr const char* kMachineSession = "C:\\ProgramData\\Velkast\\QEL\\local-session.json";
constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kLogPath = "C:\\ProgramData\\Velkast\\QEL\\Setup-v23.log";
// The two tokens have the accepted length of 64 and a letter each, so a run of k or m in the log
// shows which one got there.
const std::string kToken(64, 'k');
const std::string kMachineToken(64, 'm');
// The exact command line the Run value must hold: the quoted path of the agent, a space and --run.
const std::string kEntry = std::string("\"") + kLegacyAgent + "\" --run";

// This text and the next two are log messages of runs that succeed. kUnreachable is followed by
// kRetired, since an agent that does not answer still loses its startup.
constexpr const char* kNotPaired = "Legacy user startup retained until technician service pairing is complete.";
constexpr const char* kUnreachable = "Legacy user host is not reachable; removing its verified sign-in startup only.";
constexpr const char* kRetired =
    "Current account's verified legacy user startup retired. Original files and pairing data retained for rollback.";
// From here on the texts are returned errors. In the tables they go with a Run value that is kept
// and a log without messages.
constexpr const char* kEnrollment = "The managed enrollment could not be checked before legacy retirement.";
constexpr const char* kDifferent = "A different legacy startup entry was preserved for technician review.";
constexpr const char* kSessionInvalid = "Legacy agent session metadata was invalid; its startup was preserved.";
constexpr const char* kSessionUnreadable = "Legacy agent session metadata is unreadable.";
constexpr const char* kNotBounded = "Legacy control endpoint was not a bounded loopback address.";
constexpr const char* kRefused = "The legacy user host did not accept its shutdown request.";
constexpr const char* kRedirected = "Legacy agent folder was redirected; its startup was preserved.";
constexpr const char* kNotPlainFile = "Legacy agent session metadata was not a plain file; its startup was preserved.";
constexpr const char* kInMachineFolder = "Legacy agent folder lies in a machine folder; its startup was preserved.";
constexpr const char* kMachineEndpoint =
    "Legacy control endpoint belongs to the machine service; its startup was preserved.";
constexpr const char* kMachineUnchecked =
    "The machine service's control endpoint could not be checked before legacy retirement.";

// The values go in without escaping, so a caller can pass a JSON escape: a backslash followed by n
// reaches the decoder as a line break.
std::string sessionJson(const std::string& url, const std::string& token = kToken) {
  return R"({"url":")" + url + R"(","token":")" + token + R"("})";
}

// Makes the bytes of a registry string: UTF-16, low byte first, with a two-byte terminator. "A"
// becomes 41 00 00 00 and an empty text 00 00. Each char becomes one unit, so this holds for ASCII
// text only.
std::vector<std::uint8_t> registryString(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  for (char c : text) {
    bytes.push_back(static_cast<std::uint8_t>(c));
    bytes.push_back(0);
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

// What the machine starts with besides the paired service.
struct Start {
  bool runValue = true;
  bool sessionFile = true;
  // When false, the service's state file is missing, and pairing cannot be checked at all; that is
  // an error and differs from a state without a device.
  bool agentState = true;
};

// A machine whose service is paired (its agent on 127.0.0.1:8790) and whose account still has the per-user
// agent, its Run value and a session file naming 127.0.0.1:8500, where the agent accepts the shutdown.
struct LegacyMachine {
  sim::SimMachine m;
  setupSession session;

  // Every default is chosen so that the retirement succeeds with one request. A case then needs to
  // change only the part it is about.
  explicit LegacyMachine(Start start = {}) {
    m.files.addFolder("C:\\ProgramData\\Velkast", kAdminFolder);
    m.files.addFolder(kDataDir, kAdminFolder);
    if (start.agentState)
      m.files.addFile(kStatePath, R"({"config":{"device_id":"dev-1","protected_token":"secret-enrollment"}})",
                      kAdminFile);
    // The service's own port and token differ from the legacy ones; the retirement compares the
    // two session files and refuses a match.
    m.files.addFile(kMachineSession, sessionJson("http://127.0.0.1:8790", kMachineToken), kAdminFile);
    m.files.addFolder("C:\\Users\\tech\\AppData\\Local\\Velkast");
    m.files.addFolder(kLegacyDir);
    m.files.addFile(kLegacyAgent, "MZ legacy agent");
    if (start.sessionFile) m.files.addFile(kLegacySession, sessionJson("http://127.0.0.1:8500"));
    if (start.runValue) setRunValue(kEntry);
    serve(sim::SimHttpReply::ok(R"({"ok":true})"));
    session.dataDir = kDataDir;
    session.paths.dir = "C:\\Program Files\\Velkast\\QEL";
    // This handle stays open for the life of the machine, which is why the tests expect one open
    // handle and not zero.
    auto log = m.files.open(kLogPath, platform::OpenSpec{platform::file::kAppendData, platform::file::kShareRead,
                                                         platform::file::kOpenAlways, platform::file::kAttributeNormal});
    session.logger = std::make_unique<LogWriter>(*log);
  }

  // The default kind 1 is REG_SZ. The bytes are the same for any kind, so a test can store good
  // text under a type that must be refused.
  void setRunValue(const std::string& text, std::uint32_t kind = 1) {
    m.registry().putValue(RegistryRoot::CurrentUser, kRunKey, "VelkastQEL", kind, registryString(text));
  }
  void setSessionFile(const std::string& content) { m.files.addFile(kLegacySession, content); }
  void serve(sim::SimHttpReply reply, const std::string& host = "127.0.0.1", std::uint16_t port = 8500) {
    // The reply is captured by value because the handler runs long after this call has returned.
    // Cases call serve again for port 8500 to change the answer.
    m.http().serve(host, port, [reply](const sim::SimHttpExchange&) { return reply; });
  }
  bool runValueKept() { return m.registry().value(RegistryRoot::CurrentUser, kRunKey, "VelkastQEL").has_value(); }
  // The messages of the log, without their times.
  std::vector<std::string> logged() const {
    std::vector<std::string> lines;
    std::istringstream in(m.files.content(kLogPath));
    // The first 20 characters of a line are its time and are cut off; a line of 20 characters or
    // fewer is kept whole.
    for (std::string line; std::getline(in, line);) lines.push_back(line.size() > 20 ? line.substr(20) : line);
    return lines;
  }
};

// One row of a table: a change to the machine and everything expected afterwards.
struct Case {
  const char* what;
  // May be nullptr in the outcome table, where check() tests for it; the last test calls it
  // directly, so its rows must have one.
  std::function<void(LegacyMachine&)> prepare;
  std::string error;  // empty: success
  // Tells whether the value exists afterwards. It is also false when the machine started without
  // one.
  bool runKept;
  std::vector<std::string> logged;
  // Counts attempts, not answers: an agent that is stopped or too slow still gives 1.
  std::size_t requests;
  // Comes last with a default, so that most rows can leave it out.
  Start start{};
};

// Runs one row on its own machine. Besides the row's own expectations it checks what holds for
// each outcome: no key or file left open, and the legacy files still in place.
void check(const Case& c) {
  LegacyMachine lm(c.start);
  if (c.prepare) c.prepare(lm);
  auto retired = retireLegacyUserAgent(lm.session);
  // errorText gives "(succeeded)" for a result without an error, so one comparison covers both
  // outcomes.
  EXPECT_EQ(errorText(retired), c.error.empty() ? "(succeeded)" : c.error) << c.what;
  EXPECT_EQ(lm.runValueKept(), c.runKept) << c.what;
  EXPECT_EQ(lm.logged(), c.logged) << c.what;
  EXPECT_EQ(lm.m.http().exchanges.size(), c.requests) << c.what;
  EXPECT_EQ(lm.m.registry().openKeys(), 0u) << c.what << ": the Run key is closed";
  EXPECT_EQ(lm.m.files.openHandles(), 1u) << c.what << ": only the log stays open";
  EXPECT_TRUE(lm.m.files.exists(kLegacyAgent)) << c.what;
  EXPECT_EQ(lm.m.files.exists(kLegacySession), c.start.sessionFile) << c.what;
  // The token of either file never reaches the log.
  const std::string log = lm.m.files.content(kLogPath);
  // Eight letters are enough to find a token that was shortened before it was logged.
  EXPECT_EQ(log.find("kkkkkkkk"), std::string::npos) << c.what;
  EXPECT_EQ(log.find("secret-enrollment"), std::string::npos) << c.what;
}

TEST(LegacyRetirement, OutcomeTable) {
  // The last two numbers of an injected fault are which use of the call fails and the Windows
  // error code: 2 is not found, 5 access denied, 32 a sharing violation. A missing Run key is no
  // error and logs nothing, while access denied on the same call is returned.
  const Case cases[] = {
      {"shutdown accepted", nullptr, "", false, {kRetired}, 1},
      {"service not paired: no device",
       [](LegacyMachine& l) { l.m.files.addFile(kStatePath, R"({"config":{"protected_token":"t"}})", kAdminFile); },
       "", true, {kNotPaired}, 0},
      {"service not paired: no credential",
       [](LegacyMachine& l) {
         // The member is there but empty, which counts as not paired, just like a missing device
         // id.
         l.m.files.addFile(kStatePath, R"({"config":{"device_id":"dev-1","protected_token":""}})", kAdminFile);
       },
       "", true, {kNotPaired}, 0},
      {"no Run key", [](LegacyMachine& l) { l.m.faults.inject("RegOpenKeyExW", 1, 2); }, "", true, {}, 0},
      {"no Run value", nullptr, "", false, {}, 0, Start{false, true}},
      {"legacy session file missing", nullptr, "", false, {kRetired}, 0, Start{true, false}},
      {"agent unreachable", [](LegacyMachine& l) { l.m.http().stop(8500); }, "", false, {kUnreachable, kRetired}, 1},
      {"agent too slow",
       [](LegacyMachine& l) {
         sim::SimHttpReply slow = sim::SimHttpReply::ok();
         // One millisecond over the limit of five seconds. The reply itself would be an
         // acceptance, so only the delay can lead to the unreachable outcome.
         slow.delay = 5001ms;
         l.serve(slow);
       },
       "", false, {kUnreachable, kRetired}, 1},
      {"agent answers 204", [](LegacyMachine& l) { l.serve(sim::SimHttpReply::withStatus(204)); }, kRefused, true, {}, 1},
      {"agent answers a redirect",
       [](LegacyMachine& l) { l.serve(sim::SimHttpReply::redirect("http://127.0.0.1:8501/api/shutdown")); }, kRefused,
       true, {}, 1},
      {"agent refuses the token", [](LegacyMachine& l) { l.serve(sim::SimHttpReply::withStatus(401)); }, kRefused, true,
       {}, 1},
      {"agent fails", [](LegacyMachine& l) { l.serve(sim::SimHttpReply::withStatus(500)); }, kRefused, true, {}, 1},
      {"session file of 8192 bytes",
       [](LegacyMachine& l) {
         std::string json = sessionJson("http://127.0.0.1:8500");
         // Spaces after the object keep the JSON valid while bringing the file to 8192 bytes, the
         // largest size accepted.
         l.setSessionFile(json + std::string(8192 - json.size(), ' '));
       },
       "", false, {kRetired}, 1},
      {"session file of 8193 bytes",
       [](LegacyMachine& l) {
         std::string json = sessionJson("http://127.0.0.1:8500");
         // One byte more with the same valid content, so the size alone is the reason for the
         // refusal.
         l.setSessionFile(json + std::string(8193 - json.size(), ' '));
       },
       kSessionInvalid, true, {}, 0},
      {"session file read fails",
       // Two reads take the machine state (its bytes, then its end); the third is the session file's.
       [](LegacyMachine& l) { l.m.faults.inject("ReadFile", l.m.faults.uses("ReadFile") + 3, 5); }, kSessionInvalid,
       true, {}, 0},
      {"session file not JSON", [](LegacyMachine& l) { l.setSessionFile("{\"url\":"); }, kSessionUnreadable, true, {}, 0},
      {"session file with a number for the url", [](LegacyMachine& l) { l.setSessionFile(R"({"url":8500})"); },
       kSessionUnreadable, true, {}, 0},
      {"session file cannot be opened",
       [](LegacyMachine& l) { l.m.faults.inject("NtCreateFile", sim::FaultAim{kLegacySession, ""}, 1, 32); },
       "open C:\\Users\\tech\\AppData\\Local\\Velkast\\QEL\\local-session.json: The process cannot access the "
       "file because it is being used by another process.",
       true, {}, 0},
      {"machine agent state missing", nullptr, kEnrollment, true, {}, 0, Start{true, true, false}},
      {"machine agent state readable by users",
       [](LegacyMachine& l) {
         // The content is a good pairing, but the third access entry lets ordinary users (BU) in.
         // The state is then not relied on and the legacy startup stays.
         l.m.files.addFile(kStatePath, R"({"config":{"device_id":"d","protected_token":"p"}})",
                           "O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)");
       },
       kEnrollment, true, {}, 0},
      {"machine agent state over 32 MiB",
       [](LegacyMachine& l) {
         std::string state = R"({"config":{"device_id":"d","protected_token":"p"}})";
         // 33554433 is 32 * 1024 * 1024 + 1, one byte over the limit. The padding is spaces, so
         // the JSON would still parse.
         l.m.files.addFile(kStatePath, state + std::string(33554433 - state.size(), ' '), kAdminFile);
       },
       kEnrollment, true, {}, 0},
      {"machine agent state not JSON", [](LegacyMachine& l) { l.m.files.addFile(kStatePath, "{", kAdminFile); },
       kEnrollment, true, {}, 0},
      {"machine agent state with a number for the device",
       [](LegacyMachine& l) {
         l.m.files.addFile(kStatePath, R"({"config":{"device_id":7,"protected_token":"p"}})", kAdminFile);
       },
       kEnrollment, true, {}, 0},
      {"no local application data folder",
       [](LegacyMachine& l) {
         // The code is Windows error 2 in HRESULT form. The cast is needed because 0x80070002 is
         // above the largest signed 32-bit value; the error text shows it in hexadecimal again.
         l.m.system.rawFolders[platform::KnownFolder::LocalAppData] = {static_cast<std::int32_t>(0x80070002), true, {}};
       },
       "locate the Windows user folder (0x80070002)", true, {}, 0},
      {"Run key cannot be opened", [](LegacyMachine& l) { l.m.faults.inject("RegOpenKeyExW", 1, 5); },
       "Access is denied.", true, {}, 0},
      {"Run value cannot be read", [](LegacyMachine& l) { l.m.faults.inject("RegQueryValueExW", 1, 5); },
       "Access is denied.", true, {}, 0},
      {"Run value cannot be deleted", [](LegacyMachine& l) { l.m.faults.inject("RegDeleteValueW", 1, 5); },
       "Access is denied.", true, {}, 1},
  };
  for (const Case& c : cases) check(c);
}

TEST(LegacyRetirement, RunValueMustBeTheVerifiedEntry) {
  struct Entry {
    std::string text;
    std::uint32_t kind;
    std::string error;
  };
  // The comparison ignores letter case for the whole entry, the argument included.
  const std::string upper = "\"C:\\USERS\\TECH\\APPDATA\\LOCAL\\VELKAST\\QEL\\VELKAST-QEL-AGENT.EXE\" --RUN";
  // White space around the entry is ignored, but the quotes, the path and the single argument must
  // match. A variable such as %LOCALAPPDATA% is not expanded first, so that entry counts as
  // different. Types other than the two string types are refused even with matching text.
  const Entry entries[] = {
      {kEntry, 1, ""},
      {upper, 1, ""},
      {"  \t" + kEntry + " \r\n", 1, ""},
      {kEntry, 2, ""},  // REG_EXPAND_SZ, compared as stored
      {"\"%LOCALAPPDATA%\\Velkast\\QEL\\Velkast-QEL-Agent.exe\" --run", 2, kDifferent},
      {std::string("\"") + kLegacyAgent + "\"", 1, kDifferent},
      {std::string(kLegacyAgent) + " --run", 1, kDifferent},
      {std::string("\"") + kLegacyAgent + "\" --run --hidden", 1, kDifferent},
      {"\"C:\\Users\\tech\\AppData\\Roaming\\Velkast\\QEL\\Velkast-QEL-Agent.exe\" --run", 1, kDifferent},
      {"", 1, kDifferent},
      {kEntry, 7, "Data of this type is not supported."},  // REG_MULTI_SZ
      {kEntry, 3, "Data of this type is not supported."},  // REG_BINARY
      {kEntry, 4, "Data of this type is not supported."},  // REG_DWORD
  };
  for (const Entry& e : entries) {
    LegacyMachine lm;
    // Replaces the value that the constructor has already stored.
    lm.setRunValue(e.text, e.kind);
    auto retired = retireLegacyUserAgent(lm.session);
    EXPECT_EQ(errorText(retired), e.error.empty() ? "(succeeded)" : e.error) << e.text << " type " << e.kind;
    // The value goes only when the entry was accepted; each refusal leaves it in place.
    EXPECT_EQ(lm.runValueKept(), !e.error.empty()) << e.text;
    // The entry is verified before the agent is contacted, so a different entry means no shutdown
    // request.
    EXPECT_EQ(lm.m.http().exchanges.size(), e.error.empty() ? 1u : 0u) << e.text;
    EXPECT_EQ(lm.m.registry().openKeys(), 0u);
  }
}

TEST(LegacyRetirement, OnlyABoundedLoopbackEndpointIsAsked) {
  struct Endpoint {
    std::string url;
    std::string token;
    const char* listenHost;  // nullptr: refused as not bounded
  };
  const std::string token63(63, 'k');
  const Endpoint endpoints[] = {
      {"http://127.0.0.1:8500", kToken, "127.0.0.1"},
      {"HTTP://127.0.0.1:8500", kToken, "127.0.0.1"},
      {"http://127.9.8.7:8500", kToken, "127.9.8.7"},
      {"http://[::1]:8500", kToken, "::1"},
      {"http://localhost:8500", kToken, nullptr},
      {"http://10.0.0.5:8500", kToken, nullptr},
      {"http://[::2]:8500", kToken, nullptr},
      {"http://127.0.0.1:8500/", kToken, nullptr},
      {"http://127.0.0.1:8500/api", kToken, nullptr},
      {"http://127.0.0.1:8500?x=1", kToken, nullptr},
      {"http://127.0.0.1:8500#f", kToken, nullptr},
      {"http://user@127.0.0.1:8500", kToken, nullptr},
      {"http://127.0.0.1", kToken, nullptr},
      {"http://127.0.0.1:0", kToken, nullptr},
      {"https://127.0.0.1:8500", kToken, nullptr},
      {"", kToken, nullptr},
      {"http://127.0.0.1:8500", token63, nullptr},
      {"http://127.0.0.1:8500", kToken + "k", nullptr},
      {"http://127.0.0.1:8500", std::string(63, 'k') + "\\n", nullptr},
  };
  for (const Endpoint& e : endpoints) {
    LegacyMachine lm;
    lm.setSessionFile(sessionJson(e.url, e.token));
    // Listens on the address from the URL, without the brackets of an IPv6 address, so a request
    // sent to another address would find no answer.
    if (e.listenHost) lm.serve(sim::SimHttpReply::ok(), e.listenHost);
    auto retired = retireLegacyUserAgent(lm.session);
    if (!e.listenHost) {
      EXPECT_EQ(errorText(retired), kNotBounded) << e.url << " " << e.token.size();
      EXPECT_TRUE(lm.runValueKept()) << e.url;
      // An endpoint outside the bounds must be refused before anything is sent, since the request
      // would carry the token.
      EXPECT_TRUE(lm.m.http().exchanges.empty()) << e.url;
      continue;
    }
    EXPECT_TRUE(retired) << e.url << ": " << errorText(retired);
    EXPECT_FALSE(lm.runValueKept()) << e.url;
    // Stops the test if there is no request, because the next line takes the first element.
    ASSERT_EQ(lm.m.http().exchanges.size(), 1u) << e.url;
    const sim::SimHttpExchange& request = lm.m.http().exchanges[0];
    EXPECT_TRUE(request.answered) << e.url;
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.host, e.listenHost);
    EXPECT_EQ(request.port, 8500);
    EXPECT_EQ(request.path, "/api/shutdown");
    EXPECT_EQ(request.header("Authorization"), "Bearer " + kToken);
  }
}

TEST(LegacyRetirement, ShutdownGetsFiveSecondsInAll) {
  // The two delays lie on either side of the limit: an answer after 4999 ms still counts, one due
  // at 5000 ms is too late.
  for (auto delay : {4999ms, 5000ms}) {
    LegacyMachine lm;
    // A failing status tells the two outcomes apart: received in time it means a refusal, while a
    // timeout counts as unreachable and lets the retirement succeed.
    sim::SimHttpReply reply = sim::SimHttpReply::withStatus(500);
    reply.delay = delay;
    lm.serve(reply);
    // This is the simulated clock, so the waiting is measured exactly and the test itself does not
    // wait.
    const auto before = lm.m.clock.elapsed();
    auto retired = retireLegacyUserAgent(lm.session);
    const auto spent = lm.m.clock.elapsed() - before;
    if (delay < 5000ms) {
      EXPECT_EQ(errorText(retired), kRefused);
      EXPECT_EQ(spent, delay);
    } else {
      EXPECT_TRUE(retired) << errorText(retired);
      EXPECT_EQ(lm.logged(), (std::vector<std::string>{kUnreachable, kRetired}));
      // The wait ends at the limit, and the whole run takes no further simulated time.
      EXPECT_EQ(spent, 5000ms);
    }
  }
}

// What the account can change (its LocalAppData setting, links in its profile, its session file) must
// never lead the elevated run to the machine agent's own session file, endpoint or token.
TEST(LegacyRetirement, NothingTheAccountChangesLeadsToTheMachineAgent) {
  const std::string programData = "C:\\ProgramData";
  // Changes the Run value along with the folder. Otherwise the entry would no longer match the
  // expected path, and the run would stop with kDifferent before the folder is looked at.
  auto pointLocalAppData = [](LegacyMachine& l, const std::string& folder) {
    l.m.system.folders[platform::KnownFolder::LocalAppData] = folder;
    l.setRunValue("\"" + folder + "\\Velkast\\QEL\\Velkast-QEL-Agent.exe\" --run");
  };
  // Empties the folder, removes it and puts a junction to the target under the same name.
  auto replaceWithLink = [](LegacyMachine& l, const std::string& folder, const std::string& target) {
    // The paths are collected first, because removing nodes while walking over them would disturb
    // the loop.
    std::vector<std::string> below;
    for (const auto& [key, node] : l.m.files.nodes()) {
      // The added backslash limits the match to paths inside the folder; a sibling whose name
      // merely begins the same way is left alone.
      if (node.path.size() > folder.size() && node.path.rfind(folder + "\\", 0) == 0) below.push_back(node.path);
    }
    // Runs backwards so that the contents of a folder go before the folder itself, as a folder has
    // to be empty to be removed.
    for (auto it = below.rbegin(); it != below.rend(); ++it) {
      if (l.m.files.node(*it)->directory) (void)l.m.files.removeDirectory(*it);
      else (void)l.m.files.remove(*it);
    }
    (void)l.m.files.removeDirectory(folder);
    l.m.files.addJunction(folder, target);
  };
  // Each row must be refused without a request and with the Run value kept. Without the service's
  // session file there is nothing to compare the legacy endpoint with, so that is refused too.
  const Case cases[] = {
      {"LocalAppData pointed at ProgramData", [&](LegacyMachine& l) { pointLocalAppData(l, programData); },
       kInMachineFolder, true, {}, 0},
      {"LocalAppData reached through a junction to ProgramData",
       [&](LegacyMachine& l) {
         // The path now reads like a folder of the account, so comparing its text with ProgramData
         // would not be enough; the junction has to be resolved.
         l.m.files.addJunction("C:\\Users\\tech\\AppData\\Shared", programData);
         pointLocalAppData(l, "C:\\Users\\tech\\AppData\\Shared");
       },
       kInMachineFolder, true, {}, 0},
      {"legacy folder a junction to the data folder",
       [&](LegacyMachine& l) { replaceWithLink(l, kLegacyDir, kDataDir); }, kRedirected, true, {}, 0},
      {"vendor folder a junction to ProgramData's",
       [&](LegacyMachine& l) {
         // Here the link is one level higher: the legacy folder itself is a real folder, but it is
         // the service's, reached through the redirected parent.
         replaceWithLink(l, "C:\\Users\\tech\\AppData\\Local\\Velkast", "C:\\ProgramData\\Velkast");
       },
       kRedirected, true, {}, 0},
      {"legacy folder swapped for a junction after the vendor folder was opened",
       [&](LegacyMachine& l) {
         // Makes the swap in the middle of the run, once the parent folder has been opened. A
         // check of the paths done only beforehand would miss it.
         l.m.files.afterOpen = [&l, done = false](const std::string& path) mutable {
           if (done || path != "C:\\Users\\tech\\AppData\\Local\\Velkast") return;
           // Set before the move, so that a file opened during the swap cannot start it a second
           // time.
           done = true;
           sim::Faults::OtherProcess user(l.m.faults);
           // The old folder is renamed, not deleted, which frees its name for the junction in one
           // step.
           if (l.m.files.move(kLegacyDir, std::string(kLegacyDir) + ".old", 0)) l.m.files.addJunction(kLegacyDir, kDataDir);
         };
       },
       kRedirected, true, {}, 0},
      {"session file a symbolic link to the machine's",
       [](LegacyMachine& l) {
         (void)l.m.files.remove(kLegacySession);
         l.m.files.addSymlink(kLegacySession, kMachineSession, false);
       },
       kNotPlainFile, true, {}, 0},
      {"session file a hard link to the machine's",
       [](LegacyMachine& l) {
         (void)l.m.files.remove(kLegacySession);
         // A hard link is no redirection: both names stand for the same file, so checking for
         // symbolic links and junctions alone would let it pass.
         l.m.files.addHardLink(kLegacySession, kMachineSession);
       },
       kNotPlainFile, true, {}, 0},
      {"session names the machine agent's port",
       [](LegacyMachine& l) { l.setSessionFile(sessionJson("http://127.0.0.1:8790")); }, kMachineEndpoint, true, {}, 0},
      {"session names the machine agent's port on another loopback address",
       [](LegacyMachine& l) { l.setSessionFile(sessionJson("http://[::1]:8790")); }, kMachineEndpoint, true, {}, 0},
      {"session carries the machine agent's token",
       [](LegacyMachine& l) { l.setSessionFile(sessionJson("http://127.0.0.1:8500", kMachineToken)); },
       kMachineEndpoint, true, {}, 0},
      {"session carries the enrollment's protected token",
       [](LegacyMachine& l) {
         // As long as an accepted token, so the row is not refused for its length but for matching
         // the enrollment's token.
         const std::string enrolled(64, 'p');
         l.m.files.addFile(kStatePath, R"({"config":{"device_id":"dev-1","protected_token":")" + enrolled + R"("}})",
                           kAdminFile);
         l.setSessionFile(sessionJson("http://127.0.0.1:8500", enrolled));
       },
       kMachineEndpoint, true, {}, 0},
      {"machine session file missing", [](LegacyMachine& l) { (void)l.m.files.remove(kMachineSession); },
       kMachineUnchecked, true, {}, 0},
  };
  for (const Case& c : cases) {
    // check() does not fit these rows: it expects the legacy agent file at its path, and the
    // junctions take that away.
    LegacyMachine lm(c.start);
    c.prepare(lm);
    auto retired = retireLegacyUserAgent(lm.session);
    EXPECT_EQ(errorText(retired), c.error) << c.what;
    EXPECT_TRUE(lm.runValueKept()) << c.what;
    EXPECT_TRUE(lm.m.http().exchanges.empty()) << c.what;
    EXPECT_EQ(lm.m.files.openHandles(), 1u) << c.what << ": only the log stays open";
    const std::string log = lm.m.files.content(kLogPath);
    // Looks for the letters of the service's token, the one that several of these rows try to
    // bring into the run.
    EXPECT_EQ(log.find("mmmmmmmm"), std::string::npos) << c.what;
  }
}

}  // namespace
}  // namespace velkast
