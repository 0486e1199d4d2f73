#pragma once
// A handle of the Service Control Manager owned by a scope: closed on every way out, and a fault inside the
// close never leaves the destructor.
#include <optional>

#include "platform/port.h"
#include "platform/services.h"
#include "platform/types.h"
#include "support/fault_name.h"

namespace velkast {

class ScmHandle {
 public:
  ScmHandle() = default;
  explicit ScmHandle(platform::Handle handle) : handle_(handle) {}
  ScmHandle(const ScmHandle&) = delete;
  ScmHandle& operator=(const ScmHandle&) = delete;
  ~ScmHandle() {
    if (handle_) releaseQuietly([this] { (void)platform::os().services->close(*handle_); });
  }

  // Takes ownership of a handle opened or created after this owner was made.
  void adopt(platform::Handle handle) { handle_ = handle; }
  platform::Handle get() const { return handle_.value_or(0); }
  explicit operator bool() const { return handle_.has_value(); }

 private:
  std::optional<platform::Handle> handle_;
};

}  // namespace velkast
