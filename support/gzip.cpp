#include "support/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>

#include "support/huge_pages.h"

namespace velkast {

namespace {

constexpr unsigned char kFlagHeaderCrc = 0x02;
constexpr unsigned char kFlagExtra = 0x04;
constexpr unsigned char kFlagName = 0x08;
constexpr unsigned char kFlagComment = 0x10;
constexpr unsigned char kFlagsReserved = 0xE0;
constexpr std::size_t kTrailerSize = 8;
// zlib counts in 32-bit units; larger spans are handed over in pieces.
constexpr std::size_t kMaxChunk = std::size_t{1} << 30;
constexpr std::size_t kMinGrowth = 64 * 1024;
// Decoded in blocks of this size, so that the CRC-32 (and a sink) reads each block while it is in cache.
constexpr std::size_t kBlock = 256 * 1024;

unsigned byteAt(std::string_view in, std::size_t i) { return static_cast<unsigned char>(in[i]); }

std::uint32_t le32(std::string_view in, std::size_t at) {
  return byteAt(in, at) | byteAt(in, at + 1) << 8 | byteAt(in, at + 2) << 16 | std::uint32_t{byteAt(in, at + 3)} << 24;
}

// The offset of a member's compressed data, given the offset of its header.
Result<std::size_t> parseHeader(std::string_view in, std::size_t at) {
  const Error truncated("truncated gzip header");
  if (in.size() - at < 10) return fail(truncated);
  if (byteAt(in, at) != 0x1f || byteAt(in, at + 1) != 0x8b) return fail("invalid gzip header");
  if (byteAt(in, at + 2) != Z_DEFLATED) return fail("unsupported gzip compression method");
  unsigned flags = byteAt(in, at + 3);
  if (flags & kFlagsReserved) return fail("invalid gzip header flags");
  std::size_t pos = at + 10;
  if (flags & kFlagExtra) {
    if (in.size() - pos < 2) return fail(truncated);
    std::size_t extra = byteAt(in, pos) | byteAt(in, pos + 1) << 8;
    if (in.size() - pos - 2 < extra) return fail(truncated);
    pos += 2 + extra;
  }
  for (unsigned textFlag : {kFlagName, kFlagComment}) {
    if (!(flags & textFlag)) continue;
    std::size_t end = in.find('\0', pos);
    if (end == std::string_view::npos) return fail(truncated);
    pos = end + 1;
  }
  if (flags & kFlagHeaderCrc) {
    if (in.size() - pos < 2) return fail(truncated);
    uLong crc = crc32_z(0, reinterpret_cast<const Bytef*>(in.data() + at), pos - at);
    if ((crc & 0xFFFF) != (byteAt(in, pos) | byteAt(in, pos + 1) << 8)) return fail("gzip header checksum mismatch");
    pos += 2;
  }
  return pos;
}

// Raw inflate state, ended on every way out.
class Inflater {
 public:
  Inflater() {
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
  }
  ~Inflater() { inflateEnd(&stream); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  z_stream stream{};
};

// Grows the string without zero-filling the new room: it is overwritten before it is read. The length
// is returned as asked rather than as passed in: GCC 12's library may hand over the larger capacity.
void setLength(std::string& out, std::size_t length) {
  out.resize_and_overwrite(length, [length](char*, std::size_t) { return length; });
}

// The sink's view of the output buffer, let go on every way out.
class SinkLease {
 public:
  explicit SinkLease(GzipSink* sink) : sink_(sink) {}
  ~SinkLease() { detach(); }
  SinkLease(const SinkLease&) = delete;
  SinkLease& operator=(const SinkLease&) = delete;

  void attach(std::string& out) {
    if (!sink_) return;
    attached_ = true;
    sink_->attach(out.data(), out.size());
  }
  void claim(std::size_t end) {
    if (sink_) sink_->claim(end);
  }
  void publish(std::size_t end) {
    if (sink_) sink_->publish(end);
  }
  void drain() {
    if (sink_) sink_->drain();
  }
  void detach() noexcept {
    if (attached_) sink_->detach();
    attached_ = false;
  }

 private:
  GzipSink* sink_;
  bool attached_ = false;
};

}  // namespace

Result<GzipReader> GzipReader::open(std::string_view compressed) {
  auto data = parseHeader(compressed, 0);
  if (!data) return fail(data.error());
  return GzipReader(compressed, *data);
}

std::size_t GzipReader::sizeHint() const {
  if (input_.size() < firstDataOffset_ + kTrailerSize) return 0;
  return le32(input_, input_.size() - 4);
}

Result<std::string> GzipReader::readAll(std::size_t limit) const { return decode(limit, nullptr); }

Result<std::string> GzipReader::readAll(std::size_t limit, GzipSink& sink) const { return decode(limit, &sink); }

Result<std::string> GzipReader::decode(std::size_t limit, GzipSink* sink) const {
  Inflater inflater;
  z_stream& z = inflater.stream;
  std::string out;
  setLength(out, std::min(sizeHint(), limit));
  adviseHugePages(out.data(), out.size());
  SinkLease lease(sink);  // declared after `out`, so that it lets go before the buffer is freed
  lease.attach(out);
  std::size_t produced = 0;
  std::size_t pos = firstDataOffset_;
  char probe = 0;
  // The sink is done with the buffer before the string's end moves.
  auto finish = [&]() -> Result<std::string> {
    lease.drain();
    lease.detach();
    out.resize(produced);
    return std::move(out);
  };

  for (;;) {  // one member per round
    uLong crc = crc32_z(0, nullptr, 0);
    std::uint64_t memberSize = 0;
    for (;;) {
      if (produced == out.size() && produced < limit) {
        lease.detach();
        setLength(out, std::min(limit, produced + std::max(produced, kMinGrowth)));
        lease.attach(out);
      }
      // At the limit, one more byte of room tells a stream that ends there from one that goes on.
      bool atLimit = produced == limit;
      char* room = atLimit ? &probe : out.data() + produced;
      std::size_t roomSize = atLimit ? 1 : std::min(out.size() - produced, kBlock);
      if (!atLimit) lease.claim(produced + roomSize);
      std::size_t available = std::min(input_.size() - pos, kMaxChunk);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input_.data() + pos));
      z.avail_in = static_cast<uInt>(available);
      z.next_out = reinterpret_cast<Bytef*>(room);
      z.avail_out = static_cast<uInt>(roomSize);
      int rc = inflate(&z, Z_NO_FLUSH);
      pos += available - z.avail_in;
      std::size_t got = roomSize - z.avail_out;
      if (atLimit && got > 0) return finish();
      crc = crc32_z(crc, reinterpret_cast<const Bytef*>(room), got);
      memberSize += got;
      produced += got;
      if (got > 0) lease.publish(produced);
      if (rc == Z_STREAM_END) break;
      if (rc == Z_OK) continue;
      if (rc == Z_BUF_ERROR && pos == input_.size()) return fail("truncated gzip data");
      if (rc == Z_BUF_ERROR) continue;
      if (rc == Z_MEM_ERROR) throw std::bad_alloc();
      return fail(std::string("corrupt gzip data: ") + (z.msg ? z.msg : "invalid deflate stream"));
    }
    if (input_.size() - pos < kTrailerSize) return fail("truncated gzip data");
    if (le32(input_, pos) != crc) return fail("gzip checksum mismatch");
    if (le32(input_, pos + 4) != static_cast<std::uint32_t>(memberSize)) return fail("gzip length mismatch");
    pos += kTrailerSize;
    if (pos == input_.size()) break;
    auto next = parseHeader(input_, pos);
    if (!next) return fail(next.error());
    pos = *next;
    inflateReset(&z);
  }
  return finish();
}

}  // namespace velkast
