// The smallest static program of the windows toolchain: what Setup's start is compared with.
#include <cstdio>

int main() {
  std::puts("hello");
  return 0;
}
