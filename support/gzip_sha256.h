#pragma once
// A gzip stream decoded and digested in one go. The SHA-256 of the output is computed on a second
// thread right behind the inflate, and that thread also takes the first-touch page faults of the output
// buffer just ahead of it, so that the inflating thread mostly inflates.
#include <cstddef>
#include <string>

#include "support/error.h"
#include "support/gzip.h"

namespace velkast {

struct digestedBytes {
  std::string bytes;
  std::string sha256;  // 64 lower-case hexadecimal digits
};

// `WhenLarge`: a second thread only for an output of some MiB, as the trailer tells it; below that,
// starting a thread costs more than it saves.
enum class DigestThread { WhenLarge, Second, Same };

// GzipReader::readAll(limit) and the SHA-256 of its result. With `Same`, or when no thread can be
// started, the digest is computed block by block on the calling thread. The second thread is joined
// on every way out; a fault of the crypto library is rethrown here, after the join.
Result<digestedBytes> readAllWithSha256(const GzipReader& reader, std::size_t limit,
                                        DigestThread thread = DigestThread::WhenLarge);

}  // namespace velkast
