#include "install/carried_agent.h"

#include <utility>

#include "resources/carried_payload.h"
#include "support/gzip.h"
#include "support/gzip_sha256.h"
#include "support/text.h"

namespace velkast {

Result<std::string> unpackAgent() {
  carriedBytes carried = carriedPayload();
  auto reader = GzipReader::open(carried.agentGzip);
  if (!reader) return fail(Error::wrap("open the bundled Windows agent", reader.error()));
  auto agent = readAllWithSha256(*reader, kCarriedAgentReadLimit);
  if (!agent) return fail(Error::wrap("unpack the bundled Windows agent", agent.error()));
  if (agent->bytes.size() < kCarriedAgentMinimumSize || !agent->bytes.starts_with("MZ")) {
    return fail("the bundled Windows agent is invalid");
  }
  if (agent->sha256 != trimSpace(carried.agentDigest)) {
    return fail("the bundled Windows agent failed its integrity check");
  }
  return std::move(agent->bytes);
}

}  // namespace velkast
