#pragma once
// Plain HTTP to loopback through WinHTTP: no proxy, redirects never followed, every phase time-limited.
#include "platform/http.h"

namespace velkast::win32 {

class WinHttp : public platform::Http {
 public:
  std::expected<platform::HttpResponse, platform::HttpFailure> send(const platform::HttpRequest& request) override;
};

}  // namespace velkast::win32
