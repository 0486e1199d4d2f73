/*
 * Checks SHA-256 hashing and gzip decoding, first apart and then combined. Valid streams are
 * generated and then altered at known offsets, so that a row damages one thing and expects one
 * message. Reading takes two stages, open for the first header and readAll for the data, trailers
 * and later members, and the gunzip helper marks which stage refused. RecordingSink follows the
 * buffer while readAll fills it and checks the order of the calls it gets. For the combined
 * reading and hashing, plain readAll and sha256Hex serve as the reference, whichever thread does
 * the hashing.
 */
#include <gtest/gtest.h>

#include <vector>

#include "resources/test_payload.h"
#include "support/gzip.h"
#include "support/gzip_sha256.h"
#include "support/sha256.h"
#include "tests/host/test_support.h"

namespace velkast {
namespace {

using testing_support::errorText;

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The digest must not depend on how the input is split, and an empty piece in the middle must
  // change nothing.
  Sha256 pieces;
  pieces.update("ab");
  pieces.update("");
  pieces.update("c");
  EXPECT_EQ(pieces.finishHex(), sha256Hex("abc"));
}

// The prefixes "open" and "read" let the tests tell a refused first header from a failure later
// on. The default limit is 1048576 bytes.
Result<std::string> gunzip(std::string_view gz, std::size_t limit = 1 << 20) {
  auto reader = GzipReader::open(gz);
  if (!reader) return fail(Error::wrap("open", reader.error()));
  auto data = reader->readAll(limit);
  if (!data) return fail(Error::wrap("read", data.error()));
  return data;
}

// The string is taken by value, so the caller's stream stays intact for the next row. The offset
// is not checked and must lie inside the string.
std::string withByte(std::string s, std::size_t at, unsigned char value) {
  s[at] = static_cast<char>(value);
  return s;
}

// A member built by hand: header flags and fields, then the deflate data and trailer of `gz`.
std::string withHeader(const std::string& gz, unsigned char flags, const std::string& fields) {
  // A gzip header has 10 fixed bytes with the flags at offset 3, and the optional fields follow
  // directly. The flags are replaced and not combined, so the input must have no optional fields
  // of its own. Given only the 10 header bytes, the last part is empty.
  std::string out = gz.substr(0, 10);
  out[3] = static_cast<char>(flags);
  return out + fields + gz.substr(10);
}

TEST(Gzip, StreamsThatDecode) {
  // A stored deflate block holds at most 65535 bytes, so 70000 bytes need more than one at the
  // stored level.
  const std::string text = fakeAgentForTests(70000);
  const std::string gz = gzipForTests(text);
  struct Case {
    const char* what;
    std::string stream;
    std::string expected;
  };
  // Flags 0x18 combine 0x08 for a name and 0x10 for a comment, both ended by a zero: 9 + 1 + 4 + 1
  // = 15 bytes. Flag 0x04 announces an extra field, led by its length in two bytes, low byte
  // first: 3, then "xyz". The explicit lengths keep the zero bytes in the strings.
  const Case cases[] = {
      {"one member", gz, text},
      {"empty content", gzipForTests(""), ""},
      {"two members", gz + gzipForTests("tail"), text + "tail"},
      {"name and comment", withHeader(gz, 0x18, std::string("agent.exe\0note\0", 15)), text},
      {"extra field", withHeader(gz, 0x04, std::string("\x03\x00xyz", 5)), text},
      {"stored level", gzipForTests(text, 0), text},
  };
  for (const Case& c : cases) {
    auto out = gunzip(c.stream);
    ASSERT_TRUE(out) << c.what << ": " << out.error().message();
    // Comparing inside EXPECT_TRUE keeps the 70000 bytes out of a failure message.
    EXPECT_TRUE(*out == c.expected) << c.what;
  }
}

TEST(Gzip, HeaderCrcIsChecked) {
  std::string gz = gzipForTests("payload");
  std::string header = gz.substr(0, 10);
  // Flag 0x02 announces a two-byte checksum after the header. It has to be set before the sum is
  // taken, because the flags byte is covered too.
  header[3] = 0x02;
  unsigned crc = 0;
  {
    // CRC-16 of the header: the low half of its CRC-32.
    std::uint32_t c = 0xFFFFFFFF;
    for (unsigned char b : header) {
      c ^= b;
      // For a low bit of 1, the subtraction gives a mask of all ones and the polynomial is
      // applied; for 0 the mask is zero and only the shift remains.
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320 & (0 - (c & 1)));
    }
    crc = ~c & 0xFFFF;
  }
  // The low byte of the checksum goes first, which puts it at offset 10.
  std::string good = header + std::string{static_cast<char>(crc & 0xFF), static_cast<char>(crc >> 8)} + gz.substr(10);
  EXPECT_EQ(errorText(gunzip(good)), "(succeeded)");
  // Adding one changes the stored low byte whatever its value, as 0xFF wraps to 0x00.
  EXPECT_EQ(errorText(gunzip(withByte(good, 10, static_cast<unsigned char>(crc + 1)))),
            "open: gzip header checksum mismatch");
}

TEST(Gzip, FailuresTellTheHeaderFromTheData) {
  const std::string text = fakeAgentForTests(70000);
  const std::string gz = gzipForTests(text);
  // The trailer is the last 8 bytes: the checksum starts at n - 8 and the length at n - 4.
  const std::size_t n = gz.size();
  struct Case {
    const char* what;
    std::string stream;
    const char* error;
  };
  // Byte 10 is the first of the deflate data; 0x07 sets the final-block bit and block type 3,
  // which is reserved. After a complete member, further bytes are read as another header. The ten
  // characters of garbage suffice for one and fail as invalid, while four zeros are too few and
  // count as truncated.
  const Case cases[] = {
      {"empty", "", "open: truncated gzip header"},
      {"short header", gz.substr(0, 9), "open: truncated gzip header"},
      {"wrong magic", withByte(gz, 1, 0x8c), "open: invalid gzip header"},
      {"not deflate", withByte(gz, 2, 7), "open: unsupported gzip compression method"},
      {"reserved flag", withByte(gz, 3, 0x20), "open: invalid gzip header flags"},
      {"name without end", withHeader(gz.substr(0, 10), 0x08, "agent.exe"), "open: truncated gzip header"},
      {"extra longer than the stream", withHeader(gz.substr(0, 10), 0x04, "\xff\x00"), "open: truncated gzip header"},
      {"bad CRC", withByte(gz, n - 8, static_cast<unsigned char>(gz[n - 8] ^ 1)), "read: gzip checksum mismatch"},
      {"bad length", withByte(gz, n - 4, static_cast<unsigned char>(gz[n - 4] ^ 1)), "read: gzip length mismatch"},
      {"no trailer", gz.substr(0, n - 8), "read: truncated gzip data"},
      {"cut in the data", gz.substr(0, n / 2), "read: truncated gzip data"},
      {"invalid block type", withByte(gz, 10, 0x07), "read: corrupt gzip data: invalid block type"},
      {"trailing garbage", gz + "garbage!!!", "read: invalid gzip header"},
      {"trailing zero bytes", gz + std::string(4, '\0'), "read: truncated gzip header"},
  };
  for (const Case& c : cases) EXPECT_EQ(errorText(gunzip(c.stream)), c.error) << c.what;
}

TEST(Gzip, ReadLimitCutsWithoutErrorButChecksAStreamThatEndsThere) {
  const std::string text = fakeAgentForTests(100000);
  const std::string gz = gzipForTests(text);
  // One byte below the content's size is enough to cut: the result is a prefix and no error.
  auto cut = gunzip(gz, 99999);
  ASSERT_TRUE(cut);
  EXPECT_TRUE(*cut == text.substr(0, 99999));
  auto exact = gunzip(gz, 100000);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->size(), 100000u);
  // A stream that ends right at the limit is read to its trailer.
  std::string badCrc = withByte(gz, gz.size() - 8, static_cast<unsigned char>(gz[gz.size() - 8] ^ 1));
  EXPECT_EQ(errorText(gunzip(badCrc, 100000)), "read: gzip checksum mismatch");
  // The same damaged checksum passes here, because the cut at 99999 comes before the trailer is
  // looked at.
  EXPECT_TRUE(gunzip(badCrc, 99999));
  // A second member beyond the limit is cut too.
  auto twoMembers = gunzip(gz + gzipForTests("more"), 100000);
  ASSERT_TRUE(twoMembers);
  // The first member fills the limit exactly, so nothing of "more" is returned.
  EXPECT_EQ(twoMembers->size(), 100000u);
  EXPECT_EQ(errorText(gunzip(gz, 0)), "(succeeded)");
}

TEST(Gzip, SizeHintIsOnlyAHint) {
  const std::string text = fakeAgentForTests(300000);
  std::string gz = gzipForTests(text);
  // A trailer that understates or overstates the size changes the buffer plan, never the result.
  for (std::uint32_t claimed : {0u, 10u, 0xFFFFFFFFu}) {
    std::string lying = gz;
    // The size sits in the last four bytes, low byte first; 10 becomes 0A 00 00 00.
    for (int i = 0; i < 4; ++i) lying[lying.size() - 4 + i] = static_cast<char>(claimed >> (8 * i));
    auto reader = GzipReader::open(lying);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->sizeHint(), claimed);
    EXPECT_EQ(errorText(reader->readAll(1 << 20)), "gzip length mismatch");
    // The same reader can be read again from the start, even after a failure. This limit lies
    // below the 300000 bytes of content, so the false length is not reached.
    auto cut = reader->readAll(200000);
    ASSERT_TRUE(cut);
    EXPECT_TRUE(*cut == text.substr(0, 200000));
  }
}

std::string withClaimedSize(std::string gz, std::uint32_t claimed) {
  for (int i = 0; i < 4; ++i) gz[gz.size() - 4 + i] = static_cast<char>(claimed >> (8 * i));
  return gz;
}

// Checks the order of a sink's calls and keeps a copy of each byte as it is published.
class RecordingSink : public GzipSink {
 public:
  // A new buffer may come only after a detach, and it must have room for all that was published
  // into the earlier ones.
  void attach(char* buffer, std::size_t size) override {
    EXPECT_FALSE(buffer_) << "attached twice";
    EXPECT_GE(size, published.size()) << "a buffer smaller than what was published";
    buffer_ = buffer;
    size_ = size;
    ++attaches;
  }
  // Claiming announces that bytes up to this offset may be written. The highest claim is kept:
  // after claims of 300 and then 200, publishing up to 300 is still allowed.
  void claim(std::size_t end) override {
    EXPECT_TRUE(buffer_) << "claim while detached";
    EXPECT_LE(end, size_) << "claim beyond the buffer";
    EXPECT_GT(end, published.size()) << "claim of published bytes";
    claimed_ = std::max(claimed_, end);
  }
  // Offsets count from the start of the output and not from the last call. With 100 bytes
  // published, publishing to 250 appends the 150 bytes from 100 on. The end must be claimed first
  // and must move forward.
  void publish(std::size_t end) override {
    EXPECT_TRUE(buffer_) << "publish while detached";
    EXPECT_LE(end, claimed_) << "publish of unclaimed bytes";
    EXPECT_GT(end, published.size()) << "publish that does not move on";
    // Published bytes never change: what was seen must still be there.
    EXPECT_TRUE(std::string_view(buffer_, published.size()) == published) << "published bytes changed";
    published.append(buffer_ + published.size(), end - published.size());
  }
  void drain() override {
    EXPECT_TRUE(buffer_) << "drain while detached";
    ++drains;
  }
  // Detaching twice is allowed. While attached, the buffer must still be readable here, because
  // its published part is compared once more. What was published and claimed is kept, so a later
  // attach carries on from there.
  void detach() noexcept override {
    if (buffer_) {
      EXPECT_TRUE(std::string_view(buffer_, published.size()) == published) << "published bytes changed";
    }
    buffer_ = nullptr;
  }
  bool attached() const { return buffer_ != nullptr; }

  std::string published;
  int attaches = 0;
  int drains = 0;

 private:
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  std::size_t claimed_ = 0;
};

// Streams whose buffer grows, is cut at the limit, or spans several blocks and members; large enough
// for a second thread when one is used only for large outputs.
struct SinkCase {
  const char* what;
  std::string stream;
  std::size_t limit;
};

std::vector<SinkCase> sinkCases() {
  // This is 5242880 bytes, so the limits of 8 MiB below leave room for a second member.
  const std::string big = fakeAgentForTests(5 << 20, 7);
  const std::string gz = gzipForTests(big);
  const std::string small = gzipForTests(fakeAgentForTests(70000));
  // In the row with the short last member, the final trailer says 4 while the output is 5242884
  // bytes, so the size hint is far too small. The limit of 5242880 + 100 cuts 100 bytes into the
  // second member.
  return {
      {"several blocks", gz, 8 << 20},
      {"two members", gz + small, 8 << 20},
      {"empty", gzipForTests(""), 1 << 20},
      {"short last member: the buffer grows from its size", gz + gzipForTests("tail"), 8 << 20},
      {"cut at the limit inside a block", gz, (5 << 20) - 12345},
      {"cut at the limit, second member", gz + small, (5 << 20) + 100},
      {"limit zero", gz, 0},
      {"stored level", gzipForTests(big, 0), 8 << 20},
  };
}

TEST(GzipSink, SeesEveryByteOnceInOrderAndIsDetachedBeforeTheBufferMoves) {
  const std::vector<SinkCase> cases = sinkCases();
  for (const SinkCase& c : cases) {
    auto reader = GzipReader::open(c.stream);
    ASSERT_TRUE(reader) << c.what;
    RecordingSink sink;
    auto out = reader->readAll(c.limit, sink);
    ASSERT_TRUE(out) << c.what << ": " << out.error().message();
    // A second read of the same reader without a sink gives the reference, so watching the buffer
    // must not alter the result.
    auto plain = reader->readAll(c.limit);
    ASSERT_TRUE(plain) << c.what;
    EXPECT_TRUE(*out == *plain) << c.what;
    EXPECT_TRUE(sink.published == *out) << c.what;
    EXPECT_FALSE(sink.attached()) << c.what;
    // One drain is expected even where the output is empty or the limit is zero.
    EXPECT_EQ(sink.drains, 1) << c.what;
  }
  // A stream whose trailer understates its size is read into a buffer that moves as it grows.
  const std::string growing = gzipForTests(fakeAgentForTests(3 << 20, 7)) + gzipForTests("tail");
  auto reader = GzipReader::open(growing);
  RecordingSink sink;
  ASSERT_TRUE(reader->readAll(4 << 20, sink));
  // The last trailer claims 4 bytes for an output of 3145732, so at least one larger buffer has to
  // be attached after the first.
  EXPECT_GT(sink.attaches, 1);
}

TEST(GzipSink, IsDetachedWhenTheStreamIsRefused) {
  const std::string gz = gzipForTests(fakeAgentForTests(1 << 20));
  const std::size_t n = gz.size();
  // The first header is intact in all four streams, so open accepts them and the refusal comes
  // during reading, when a sink is in use.
  for (const std::string& stream : {withByte(gz, n - 8, static_cast<unsigned char>(gz[n - 8] ^ 1)), gz.substr(0, n / 2),
                                    gz + "garbage!!!", withClaimedSize(gz, 5)}) {
    auto reader = GzipReader::open(stream);
    ASSERT_TRUE(reader);
    RecordingSink sink;
    auto out = reader->readAll(2 << 20, sink);
    EXPECT_FALSE(out);
    EXPECT_FALSE(sink.attached());
    // A refused stream detaches the sink without draining it; only a successful read drains.
    EXPECT_EQ(sink.drains, 0);
  }
}

TEST(GzipSha256, SameBytesAndTheirDigestOnEitherThread) {
  const std::vector<SinkCase> cases = sinkCases();
  for (DigestThread thread : {DigestThread::WhenLarge, DigestThread::Second, DigestThread::Same}) {
    const char* mode = thread == DigestThread::Second ? "second thread"
                       : thread == DigestThread::Same ? "same thread"
                                                      : "second thread when large";
    for (const SinkCase& c : cases) {
      auto reader = GzipReader::open(c.stream);
      ASSERT_TRUE(reader) << c.what;
      auto digested = readAllWithSha256(*reader, c.limit, thread);
      ASSERT_TRUE(digested) << mode << ", " << c.what << ": " << digested.error().message();
      auto plain = reader->readAll(c.limit);
      ASSERT_TRUE(plain) << c.what;
      EXPECT_TRUE(digested->bytes == *plain) << mode << ", " << c.what;
      // The digest covers the bytes returned, so for a stream cut at the limit it is the digest of
      // the shortened content.
      EXPECT_EQ(digested->sha256, sha256Hex(*plain)) << mode << ", " << c.what;
    }
  }
}

TEST(GzipSha256, RefusesWhatReadAllRefuses) {
  const std::string gz = gzipForTests(fakeAgentForTests(1 << 20));
  const std::size_t n = gz.size();
  const std::string streams[] = {
      withByte(gz, n - 8, static_cast<unsigned char>(gz[n - 8] ^ 1)),
      withByte(gz, n - 4, static_cast<unsigned char>(gz[n - 4] ^ 1)),
      gz.substr(0, n - 8),
      gz.substr(0, n / 2),
      withByte(gz, 10, 0x07),
      gz + "garbage!!!",
      gz + std::string(4, '\0'),
  };
  for (DigestThread thread : {DigestThread::WhenLarge, DigestThread::Second, DigestThread::Same}) {
    for (const std::string& stream : streams) {
      auto reader = GzipReader::open(stream);
      ASSERT_TRUE(reader);
      // The expected text comes from a plain read, so the two ways are compared without fixing the
      // wording here. The check after it makes sure that the stream really is refused. The limit
      // is twice the content's size, so the trailer and the bytes after it are reached.
      std::string expected = errorText(reader->readAll(2 << 20));
      ASSERT_NE(expected, "(succeeded)");
      EXPECT_EQ(errorText(readAllWithSha256(*reader, 2 << 20, thread)), expected);
    }
  }
}

}  // namespace
}  // namespace velkast
