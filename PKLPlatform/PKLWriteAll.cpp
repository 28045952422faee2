/*
 * Repeats write until the whole text is out.
 */
#include "PKLPlatform/PKLWriteAll.h"

#include <unistd.h>

#include <cerrno>

namespace veltomark_pkl {

bool PKLWriteAll(int inFd, const std::string& inText) {
  std::size_t done = 0;
  while (done < inText.size()) {
    ssize_t n = write(inFd, inText.data() + done, inText.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // After 3 of 10 bytes, the next write starts at byte 3 with 7 left.
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace veltomark_pkl
