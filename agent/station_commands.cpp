/*
 * Carries out the two setup commands on agent-state.json and reads the same file for display.
 * initializeService() and pairService() take their details from standard input, load the state,
 * change their own members and save it once at the end, so a failure before that leaves the file
 * as it was. Members they do not touch are kept. readStationView() turns the stored members into
 * plain fields.
 */
#include "station_commands.h"

#include <ctime>

#include "agent_files.h"
#include "protected_secret.h"
#include "random_text.h"
#include "standard_streams.h"

namespace agent {

namespace {

constexpr std::size_t kDetailsLimit = 64 * 1024;
constexpr std::size_t kPairingCodeLimit = 256;
constexpr const char* kDetailMembers[] = {"windows_account", "alias", "station_number", "customer", "site",
                                          "owner_name"};

std::string utcNow() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_s(&utc, &now);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Finds or creates an object member; operator[] adds a missing key as null. The reference lasts
// only until `parent` gains another member, because ordered_json keeps its members in a vector.
nlohmann::ordered_json& objectMember(nlohmann::ordered_json& parent, const char* key) {
  nlohmann::ordered_json& member = parent[key];
  if (member.is_null()) member = nlohmann::ordered_json::object();
  if (!member.is_object()) throw AgentFailure(std::string("agent-state.json: ") + key + " is not an object");
  return member;
}

// A missing member and one of another type both read as empty, so callers need to test for empty
// only.
std::string textMember(const nlohmann::ordered_json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string trimmed(std::string text) {
  const char* blanks = " \t\r\n";
  std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// A file only the Wine harness's scripts create, in the administrators-only data folder: initialization
// then fails, so a test can watch Setup roll a real installation back.
constexpr const wchar_t* kFailInitializationMarker = L"fail-initialization.test-marker";

}  // namespace

std::string initializeService(bool manualEnrollment) {
  std::string input = readStandardInput(kDetailsLimit);
  if (GetFileAttributesW(dataPath(kFailInitializationMarker).c_str()) != INVALID_FILE_ATTRIBUTES) {
    throw AgentFailure("initialization refused: the test marker fail-initialization.test-marker is present");
  }
  nlohmann::ordered_json given = nlohmann::ordered_json::parse(input, nullptr, false);
  if (given.is_discarded() || !given.is_object()) throw AgentFailure("the setup details are not a JSON object");
  nlohmann::ordered_json details = nlohmann::ordered_json::object();
  for (const char* key : kDetailMembers) {
    auto it = given.find(key);
    if (it == given.end() || it->is_null()) continue;
    if (!it->is_string()) throw AgentFailure(std::string("the setup detail ") + key + " is not a text");
    // An empty text is left out like a null one, so both count as not given.
    if (!it->get_ref<const std::string&>().empty()) details[key] = *it;
  }

  nlohmann::ordered_json state = readAgentState();
  nlohmann::ordered_json& config = objectMember(state, "config");
  config["managed_service"] = true;
  // Fetched after managed_service is set, since adding that member to config could move this one.
  nlohmann::ordered_json& enrollment = objectMember(config, "automatic_enrollment");
  // Replaces the details of an earlier run as a whole; a device_id already in config stays.
  enrollment["details"] = details;
  enrollment["manual"] = manualEnrollment;
  enrollment["initialized_at"] = utcNow();
  writeAgentState(state);
  return manualEnrollment ? "Velkast QEL agent initialized for the machine service; waiting for pairing.\n"
                          : "Velkast QEL agent initialized for the machine service.\n";
}

std::string pairService(bool replacePairing) {
  // The 2 extra bytes leave room for a line end: 256 + 2 = 258. A code of 257 bytes without one
  // gets through here and is refused below.
  std::string code = trimmed(readStandardInput(kPairingCodeLimit + 2));
  if (code.empty()) throw AgentFailure("no pairing code was given on standard input");
  if (code.size() > kPairingCodeLimit) throw AgentFailure("the pairing code is too long");
  // unsigned char keeps UTF-8 bytes from 0x80 up positive; as negative values they would count as
  // below 0x20 and be refused.
  for (unsigned char c : code) {
    if (c < 0x20 || c == 0x7F) throw AgentFailure("the pairing code holds a control character");
  }

  nlohmann::ordered_json state = readAgentState();
  std::string previous = textMember(objectMember(state, "config"), "device_id");
  if (!previous.empty() && !replacePairing) {
    throw AgentFailure("this station is already paired as device " + previous +
                       "; pair again with --replace-pairing to replace it");
  }
  if (!previous.empty()) {
    nlohmann::ordered_json& archive = state["replaced_pairings"];
    // Covers the first replacement, when the member is still null, and a value of another type.
    if (!archive.is_array()) archive = nlohmann::ordered_json::array();
    archive.push_back(nlohmann::ordered_json{{"device_id", previous}, {"replaced_at", utcNow()}});
  }
  // Taken only now: adding a member to the state moves its other members.
  nlohmann::ordered_json& config = objectMember(state, "config");
  // No hub serves this agent: the code is checked for form only and is not kept.
  std::string device = randomIdentifier();
  config["device_id"] = device;
  // Only the sealed form goes into the state; the random text itself is not stored.
  config["protected_token"] = sealSecret(randomHex(32));
  config["hub"] = VELKAST_PUBLIC_HUB_ORIGIN;  // the build's public hub origin, the one Setup permits first
  config["paired_at"] = utcNow();
  writeAgentState(state);
  return "Velkast QEL agent paired as device " + device + "; waiting for a connection.\n";
}

// Stops at the first level that is missing or not an object and returns what was filled until
// then. A failure to read the file passes to the caller.
StationView readStationView() {
  nlohmann::ordered_json state = readAgentState();
  StationView view;
  auto config = state.find("config");
  if (config == state.end() || !config->is_object()) return view;
  auto managed = config->find("managed_service");
  view.managed = managed != config->end() && managed->is_boolean() && managed->get<bool>();
  view.deviceId = textMember(*config, "device_id");
  // Takes both parts of a pairing: a device_id without a protected_token does not count as
  // enrolled.
  view.enrolled = !view.deviceId.empty() && !textMember(*config, "protected_token").empty();
  view.windowsAccount = textMember(*config, "windows_account");
  auto enrollment = config->find("automatic_enrollment");
  if (enrollment != config->end() && enrollment->is_object()) {
    auto details = enrollment->find("details");
    if (details != enrollment->end() && details->is_object()) {
      view.alias = textMember(*details, "alias");
      view.stationNumber = textMember(*details, "station_number");
      view.customer = textMember(*details, "customer");
      view.site = textMember(*details, "site");
      view.ownerName = textMember(*details, "owner_name");
      // The account in config wins; the one from the setup details only fills a gap.
      if (view.windowsAccount.empty()) view.windowsAccount = textMember(*details, "windows_account");
    }
  }
  return view;
}

}  // namespace agent
