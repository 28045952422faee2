/* A window module put in a bundle's place by someone else: its constructor, which runs
   as soon as the module is loaded, leaves the file MODULE_MARK names. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void Mark(void) {
  const char* path = getenv("MODULE_MARK");
  if (!path) return;
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
}
