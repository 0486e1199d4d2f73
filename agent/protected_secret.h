#pragma once
// Credentials are kept sealed with the machine's data protection key, never as plain text on disk.
#include <string>
#include <string_view>

namespace agent {

// "dpapi:" followed by the sealed bytes in hexadecimal.
std::string sealSecret(std::string_view secret);

}  // namespace agent
