// The hashing's own time for the digests tables: the CPU time the launcher's SHA-256
// takes over a file's bytes already in memory (read first, untimed), the median of
// ROUNDS, in milliseconds.
//   fullcycle_hash FILE [ROUNDS]
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "PKLStandard/Linux/crypto/CSha256.h"
#include "PKLStandard/Linux/io/CReadWholeFile.h"

using namespace veltomark_pkl;

namespace {

double ThreadSeconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: fullcycle_hash FILE [ROUNDS]\n");
    return 2;
  }
  std::optional<std::string> bytes = ReadWholeFile(argv[1]);
  if (!bytes) {
    std::fprintf(stderr, "fullcycle_hash: %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  const int rounds = argc == 3 ? std::max(1, std::atoi(argv[2])) : 5;
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const double start = ThreadSeconds();
    CSha256::Of(*bytes);
    times.push_back(ThreadSeconds() - start);
  }
  std::sort(times.begin(), times.end());
  std::printf("%.1f\n", times[times.size() / 2] * 1000);
  return 0;
}
