#pragma once
// Decoding a gzip stream (RFC 1952, one or more members) held in memory, through zlib.
#include <cstddef>
#include <string>
#include <string_view>

#include "support/error.h"

namespace velkast {

class GzipReader {
 public:
  // Checks the first member's header; a bad or truncated header is an error here, so that callers can
  // tell "cannot open" from "cannot unpack".
  static Result<GzipReader> open(std::string_view compressed);

  // Decodes to the end of the stream, but never more than `limit` bytes: a longer stream is cut at the
  // limit without an error. Corrupt data, a checksum or length that does not match the trailer, a
  // truncated stream and trailing bytes that are no further member are errors.
  Result<std::string> readAll(std::size_t limit) const;

  // The uncompressed size the last trailer claims (modulo 2^32). Only a hint: it is not checked yet.
  std::size_t sizeHint() const;

 private:
  explicit GzipReader(std::string_view compressed, std::size_t dataOffset)
      : input_(compressed), firstDataOffset_(dataOffset) {}

  std::string_view input_;
  std::size_t firstDataOffset_;
};

}  // namespace velkast
