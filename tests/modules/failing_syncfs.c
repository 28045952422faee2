/* A syncfs that always fails with EIO, preloaded into the launcher by the tests of what a
   launch does when the payload it keeps cannot be put on disk. */
#include <errno.h>
#include <unistd.h>

int syncfs(int fd) {
  (void)fd;
  errno = EIO;
  return -1;
}
