/* A close that waits a while before it closes a descriptor of the payload container
   (a file named Data.datx), preloaded into the launcher by the test that the container
   is closed before the program starts. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

int close(int fd) {
  static int (*next)(int);
  if (!next) {
    void* found = dlsym(RTLD_NEXT, "close");
    memcpy(&next, &found, sizeof next);
  }
  char link[64];
  char target[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t length = readlink(link, target, sizeof target - 1);
  const char* name = "/Data.datx";
  if (length >= (ssize_t)strlen(name)) {
    target[length] = '\0';
    if (strcmp(target + length - strlen(name), name) == 0) {
      struct timespec pause = {0, 300 * 1000 * 1000};
      nanosleep(&pause, NULL);
    }
  }
  return next(fd);
}
