#pragma once
// Decoding a gzip stream (RFC 1952, one or more members) held in memory, through zlib.
#include <cstddef>
#include <string>
#include <string_view>

#include "support/error.h"

namespace velkast {

// Follows the output of GzipReader::readAll while it is decoded into one growing buffer, e.g. to digest
// it on another thread. The reader calls attach() with the buffer, claim(end) before it writes anything
// below `end`, publish(end) once the bytes below `end` are final, drain() before it returns the output,
// and detach() before the buffer moves or is freed, on every way out. Offsets count from the buffer's
// start and stay valid across a move.
class GzipSink {
 public:
  virtual ~GzipSink() = default;
  virtual void attach(char* buffer, std::size_t size) = 0;
  // Returns once nothing but the reader touches the bytes below `end`.
  virtual void claim(std::size_t end) = 0;
  virtual void publish(std::size_t end) = 0;
  // Returns once the sink is done with every published byte.
  virtual void drain() = 0;
  // Returns once the sink holds no pointer into the buffer.
  virtual void detach() noexcept = 0;
};

class GzipReader {
 public:
  // Checks the first member's header; a bad or truncated header is an error here, so that callers can
  // tell "cannot open" from "cannot unpack".
  static Result<GzipReader> open(std::string_view compressed);

  // Decodes to the end of the stream, but never more than `limit` bytes: a longer stream is cut at the
  // limit without an error. Corrupt data, a checksum or length that does not match the trailer, a
  // truncated stream and trailing bytes that are no further member are errors.
  Result<std::string> readAll(std::size_t limit) const;
  // The same, showing `sink` every byte of the result in order as it is decoded.
  Result<std::string> readAll(std::size_t limit, GzipSink& sink) const;

  // The uncompressed size the last trailer claims (modulo 2^32). Only a hint: it is not checked yet.
  std::size_t sizeHint() const;

 private:
  Result<std::string> decode(std::size_t limit, GzipSink* sink) const;

  explicit GzipReader(std::string_view compressed, std::size_t dataOffset)
      : input_(compressed), firstDataOffset_(dataOffset) {}

  std::string_view input_;
  std::size_t firstDataOffset_;
};

}  // namespace velkast
