// arc4random for the static C++ runtime: its std::random_device refers to it, and the
// C library has it only since 2.36. Defined here from getrandom (2.25), the launcher
// needs no newer C library for it; the launcher itself draws no random numbers.
#include <sys/random.h>

#include <cstdint>
#include <cstdlib>

// Hidden: the libraries loaded beside the launcher keep the C library's own.
extern "C" __attribute__((visibility("hidden"))) uint32_t arc4random(void) noexcept {
  uint32_t value;
  unsigned char* out = reinterpret_cast<unsigned char*>(&value);
  size_t have = 0;
  while (have < sizeof value) {
    ssize_t got = getrandom(out + have, sizeof value - have, 0);
    // Like the C library's, it never returns without random bits.
    if (got < 0) std::abort();
    have += static_cast<size_t>(got);
  }
  return value;
}
