#include "support/gzip_sha256.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "support/sha256.h"

namespace velkast {

namespace {

// Touching one byte of every 4 KiB faults in every page, whatever the page size.
constexpr std::size_t kPage = 4096;
// How far ahead of the reader's claim the helper touches the output, and in what steps. While the next
// stretch is not touched, touching comes before hashing, unless the hashing is already behind by a
// backlog: where the digest is slower than the inflate (BCrypt under Wine), the reader touches its own
// pages. A helper that fell behind starts again a gap beyond the claim, leaving the reader its next
// block rather than making it wait for that block.
constexpr std::size_t kTouchAhead = std::size_t{4} << 20;
constexpr std::size_t kTouchUrgent = std::size_t{1} << 20;
constexpr std::size_t kHashBacklog = std::size_t{2} << 20;
constexpr std::size_t kTouchGap = std::size_t{256} << 10;
constexpr std::size_t kTouchStep = std::size_t{64} << 10;
constexpr std::size_t kHashStep = std::size_t{256} << 10;
constexpr std::size_t kLargeOutput = std::size_t{4} << 20;

// Digests each published block on the reader's own thread, while it is still in cache.
class SameThreadSink final : public GzipSink {
 public:
  explicit SameThreadSink(Sha256& hasher) : hasher_(hasher) {}
  void attach(char* buffer, std::size_t) override { buffer_ = buffer; }
  void claim(std::size_t) override {}
  void publish(std::size_t end) override {
    hasher_.update(std::string_view(buffer_ + hashed_, end - hashed_));
    hashed_ = end;
  }
  void drain() override {}
  void detach() noexcept override { buffer_ = nullptr; }

 private:
  Sha256& hasher_;
  char* buffer_ = nullptr;
  std::size_t hashed_ = 0;
};

// A helper thread that touches the output ahead of the reader and hashes it behind. Everything between
// the two threads is guarded by one mutex; the helper works on the buffer outside it, on bytes that the
// reader does not write at that time (above the reader's claim, or below what it published).
class HelperSink final : public GzipSink {
 public:
  explicit HelperSink(Sha256& hasher) : hasher_(hasher) {}
  ~HelperSink() override { stop(); }
  HelperSink(const HelperSink&) = delete;
  HelperSink& operator=(const HelperSink&) = delete;

  // False when no thread could be started.
  bool start() noexcept {
    try {
      thread_ = std::thread([this] { run(); });
      return true;
    } catch (...) {
      return false;
    }
  }

  // Joins the helper; nothing runs on the buffer afterwards.
  void stop() noexcept {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  // The helper's hashing failure, after stop().
  std::exception_ptr fault() const { return fault_; }

  void attach(char* buffer, std::size_t size) override {
    {
      std::lock_guard lock(mutex_);
      buffer_ = buffer;
      size_ = size;
    }
    changed_.notify_all();
  }

  void claim(std::size_t end) override {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !touching_ || touchingFrom_ >= end; });
      claimed_ = std::max(claimed_, end);
    }
    changed_.notify_all();
  }

  void publish(std::size_t end) override {
    {
      std::lock_guard lock(mutex_);
      published_ = end;
    }
    changed_.notify_all();
  }

  void drain() override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !hashing_ && (hashed_ >= published_ || fault_); });
  }

  void detach() noexcept override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !touching_ && !hashing_; });
    buffer_ = nullptr;
    size_ = 0;
  }

 private:
  void run() noexcept {
    std::unique_lock lock(mutex_);
    while (!stop_) {
      std::size_t touchFrom = touched_ > claimed_ ? touched_ : claimed_ + kTouchGap;
      bool canTouch = buffer_ && touchFrom < size_ && touchFrom < claimed_ + kTouchAhead;
      bool canHash = buffer_ && hashed_ < published_ && !fault_;
      char* base = buffer_;
      bool touchFirst = touchFrom < claimed_ + kTouchUrgent && published_ - hashed_ < kHashBacklog;
      if (canTouch && (!canHash || touchFirst)) {
        std::size_t end = std::min(size_, touchFrom + kTouchStep);
        touching_ = true;
        touchingFrom_ = touchFrom;
        lock.unlock();
        touchPages(base + touchFrom, base + end);
        lock.lock();
        touching_ = false;
        touched_ = std::max(touched_, end);
      } else if (canHash) {
        std::size_t from = hashed_;
        std::size_t end = std::min(published_, from + kHashStep);
        hashing_ = true;
        lock.unlock();
        std::exception_ptr failed;
        try {
          hasher_.update(std::string_view(base + from, end - from));
        } catch (...) {
          failed = std::current_exception();
        }
        lock.lock();
        hashing_ = false;
        hashed_ = end;
        if (failed) fault_ = failed;
      } else {
        changed_.wait(lock);
        continue;
      }
      changed_.notify_all();
    }
  }

  // Writes one byte into every page that starts in [begin, end); the reader overwrites them later.
  static void touchPages(char* begin, char* end) {
    auto address = reinterpret_cast<std::uintptr_t>(begin);
    char* page = begin + ((kPage - address % kPage) % kPage);
    for (; page < end; page += kPage) *page = 0;
  }

  Sha256& hasher_;
  std::mutex mutex_;
  std::condition_variable changed_;
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  std::size_t claimed_ = 0;    // the reader may write below this; the helper touches nothing there
  std::size_t touched_ = 0;    // every page above the claim and below this is touched
  bool touching_ = false;
  std::size_t touchingFrom_ = 0;
  std::size_t published_ = 0;  // final bytes
  std::size_t hashed_ = 0;
  bool hashing_ = false;
  bool stop_ = false;
  std::exception_ptr fault_;
  std::thread thread_;
};

Result<digestedBytes> finished(Result<std::string> bytes, Sha256& hasher) {
  if (!bytes) return fail(bytes.error());
  return digestedBytes{std::move(*bytes), hasher.finishHex()};
}

}  // namespace

Result<digestedBytes> readAllWithSha256(const GzipReader& reader, std::size_t limit, DigestThread thread) {
  Sha256 hasher;
  if (thread == DigestThread::WhenLarge) {
    thread = std::min(reader.sizeHint(), limit) >= kLargeOutput ? DigestThread::Second : DigestThread::Same;
  }
  if (thread == DigestThread::Second) {
    HelperSink helper(hasher);
    if (helper.start()) {
      auto bytes = reader.readAll(limit, helper);
      helper.stop();
      // A refused stream is told as such; the crypto library's fault only matters for a good one.
      if (bytes && helper.fault()) std::rethrow_exception(helper.fault());
      return finished(std::move(bytes), hasher);
    }
  }
  SameThreadSink same(hasher);
  return finished(reader.readAll(limit, same), hasher);
}

}  // namespace velkast
