// Decodes one container and prints the process's peak resident set. Modes:
//   fake PLAIN CONTAINER   encode (to prepare the input)
//   lib CONTAINER PLAIN    decode with the library
//   cfr CONTAINER PLAIN    decode with copy_file_range instead of the library's
//                          read/write loop with its 1 MiB buffer
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "PKLStandard/Linux/CPKLUtil.h"
#include "PKLStandard/Linux/io/CByteCopy.h"

namespace {

using namespace veltomark_pkl;

// The decode with copy_file_range for the two pieces, for comparison.
bool DecodeWithKernelCopy(const std::string& inSource, const std::string& inDestination) {
  const std::uint64_t block = CONTAINER_BLOCK_LENGTH;
  int in = open(inSource.c_str(), O_RDONLY | O_CLOEXEC);
  int out = open(inDestination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  struct stat info;
  bool ok = in >= 0 && out >= 0 && fstat(in, &info) == 0;
  if (ok) {
    auto size = static_cast<std::uint64_t>(info.st_size);
    ok = size > block && CopyBytes(in, size - block, block, out, CopyMethod::KERNEL_FIRST) &&
         CopyBytes(in, 0, size - block, out, CopyMethod::KERNEL_FIRST);
  }
  if (in >= 0) close(in);
  if (out >= 0) close(out);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s fake|lib|cfr SOURCE DESTINATION\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  bool ok = true;
  if (mode == "fake") {
    veltomark_pkl::CPKLUtil::Fake(argv[2], argv[3]);
  } else if (mode == "lib") {
    veltomark_pkl::CPKLUtil::Unfake(argv[2], argv[3]);
  } else if (mode == "cfr") {
    ok = DecodeWithKernelCopy(argv[2], argv[3]);
  } else {
    std::fprintf(stderr, "unknown mode %s\n", argv[1]);
    return 2;
  }
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  std::printf("maxrss_kib=%ld\n", usage.ru_maxrss);
  return ok ? 0 : 1;
}
