/* A file that shows two faces, as a file server may: preloaded into the launcher, it
   counts the reads of every byte of one file (read, pread) and serves, in the range
   [TWO_FACED_FROM, TWO_FACED_TO), the file's own bytes to the first TWO_FACED_K reads
   of each byte and other bytes afterwards; TWO_FACED_FIRST=1 turns that round (the other
   bytes first). The other bytes are those of TWO_FACED_OTHER at the same offset, or the
   file's with one bit changed. The file is the one whose path ends with
   TWO_FACED_FILE. At exit, the most reads any byte of the range had is written to
   TWO_FACED_REPORT. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

static pthread_mutex_t s_Lock = PTHREAD_MUTEX_INITIALIZER;
static unsigned char* s_Counts;
static off_t s_Size;
static off_t s_From, s_To;
static int s_Good, s_OtherFirst, s_Other = -1;

static const char* Env(const char* inName) {
  const char* value = getenv(inName);
  return value && *value ? value : NULL;
}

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

/* Whether fd is open on the file of the two faces; the count table made on first use. */
static int IsTheFile(int inFd) {
  const char* name = Env("TWO_FACED_FILE");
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
  pthread_mutex_lock(&s_Lock);
  if (!s_Counts) {
    s_Size = info.st_size;
    s_Counts = calloc((size_t)s_Size + 1, 1);
    s_Good = Env("TWO_FACED_K") ? atoi(Env("TWO_FACED_K")) : 1;
    s_OtherFirst = Env("TWO_FACED_FIRST") != NULL;
    s_From = Env("TWO_FACED_FROM") ? atoll(Env("TWO_FACED_FROM")) : 0;
    s_To = Env("TWO_FACED_TO") ? atoll(Env("TWO_FACED_TO")) : s_Size;
    if (Env("TWO_FACED_OTHER")) s_Other = open(Env("TWO_FACED_OTHER"), O_RDONLY | O_CLOEXEC);
  }
  pthread_mutex_unlock(&s_Lock);
  return s_Counts != NULL;
}

/* Counts the reads of [inOffset, inOffset + inLength) and gives each byte its face. */
static void Face(unsigned char* ioData, ssize_t inLength, off_t inOffset) {
  pthread_mutex_lock(&s_Lock);
  for (ssize_t i = 0; i < inLength; ++i) {
    off_t at = inOffset + i;
    if (at >= s_Size) break;
    if (s_Counts[at] < 255) ++s_Counts[at];
    if (at < s_From || at >= s_To) continue;
    int good = s_OtherFirst ? s_Counts[at] > s_Good : s_Counts[at] <= s_Good;
    if (good) continue;
    unsigned char other;
    if (s_Other >= 0 && NextPread()(s_Other, &other, 1, at) == 1)
      ioData[i] = other;
    else if (s_Other < 0)
      ioData[i] ^= 0x20;
  }
  pthread_mutex_unlock(&s_Lock);
}

ssize_t pread64(int fd, void* buf, size_t count, off_t offset) {
  ssize_t got = NextPread()(fd, buf, count, offset);
  if (got > 0 && IsTheFile(fd)) Face(buf, got, offset);
  return got;
}

ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
  return pread64(fd, buf, count, offset);
}

ssize_t read(int fd, void* buf, size_t count) {
  off_t offset = lseek(fd, 0, SEEK_CUR);
  ssize_t got = NextRead()(fd, buf, count);
  if (got > 0 && offset >= 0 && IsTheFile(fd)) Face(buf, got, offset);
  return got;
}

__attribute__((destructor)) static void Report(void) {
  const char* path = Env("TWO_FACED_REPORT");
  if (!path || !s_Counts) return;
  int most = 0;
  for (off_t at = s_From; at < s_To && at < s_Size; ++at)
    if (s_Counts[at] > most) most = s_Counts[at];
  FILE* file = fopen(path, "w");
  if (!file) return;
  fprintf(file, "%d\n", most);
  fclose(file);
}
