/* A window module whose constructor creates the file $PKLTEST_MODULE_MARK when it is
 * loaded: what a replaced module of a bundle would run before anything else. It has no
 * table, so a launcher that loads it goes on in the console. */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void LeaveMark(void) {
  const char* mark = getenv("PKLTEST_MODULE_MARK");
  if (!mark) return;
  int fd = open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
}
