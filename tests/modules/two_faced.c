/* A file that shows two faces, as a file server may (two_faces.h), preloaded into the
   launcher: the reads (read, pread) of the file whose path ends with TWO_FACED_FILE are
   counted and given their faces. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <string.h>
#include <sys/stat.h>

#include "two_faces.h"

static pthread_mutex_t s_Made = PTHREAD_MUTEX_INITIALIZER;
static struct TwoFaces s_Faces;
static int s_Ready;

static ssize_t (*NextPread(void))(int, void*, size_t, off_t) {
  static ssize_t (*next)(int, void*, size_t, off_t);
  if (!next) {
    void* found = dlsym(RTLD_NEXT, "pread64");
    memcpy(&next, &found, sizeof next);
  }
  return next;
}

static ssize_t (*NextRead(void))(int, void*, size_t) {
  static ssize_t (*next)(int, void*, size_t);
  if (!next) {
    void* found = dlsym(RTLD_NEXT, "read");
    memcpy(&next, &found, sizeof next);
  }
  return next;
}

/* Whether fd is open on the file of the two faces; the faces made on first use. */
static int IsTheFile(int inFd) {
  const char* name = TwoFacesEnv("TWO_FACED_FILE");
  if (!name) return 0;
  char link[64], target[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", inFd);
  ssize_t length = readlink(link, target, sizeof target - 1);
  size_t want = strlen(name);
  if (length < (ssize_t)want) return 0;
  target[length] = '\0';
  if (strcmp(target + length - want, name) != 0) return 0;
  struct stat info;
  if (fstat(inFd, &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  pthread_mutex_lock(&s_Made);
  if (!s_Ready) s_Ready = TwoFacesInit(&s_Faces, info.st_size);
  pthread_mutex_unlock(&s_Made);
  return s_Ready;
}

ssize_t pread64(int fd, void* buf, size_t count, off_t offset) {
  ssize_t got = NextPread()(fd, buf, count, offset);
  if (got > 0 && IsTheFile(fd)) TwoFacesApply(&s_Faces, buf, got, offset, NextPread());
  return got;
}

ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
  return pread64(fd, buf, count, offset);
}

ssize_t read(int fd, void* buf, size_t count) {
  off_t offset = lseek(fd, 0, SEEK_CUR);
  ssize_t got = NextRead()(fd, buf, count);
  if (got > 0 && offset >= 0 && IsTheFile(fd))
    TwoFacesApply(&s_Faces, buf, got, offset, NextPread());
  return got;
}

__attribute__((destructor)) static void Report(void) {
  if (s_Ready) TwoFacesReport(&s_Faces);
}
