#pragma once
// What every fuzz target shares: a check that stops the run with a message libFuzzer keeps beside the input.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace velkast::fuzz {

[[noreturn]] inline void broken(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::abort();
}

inline void require(bool condition, const std::string& what) {
  if (!condition) broken(what);
}

inline std::string_view bytes(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace velkast::fuzz
