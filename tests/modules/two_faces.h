/* The two faces of a file, shared by the preloaded read hook (two_faced.c) and the file
   server (two_faced_fs.c): the reads of every byte are counted, and in the range
   [TWO_FACED_FROM, TWO_FACED_TO) the first TWO_FACED_K reads of each byte get the
   file's own bytes and later ones other bytes (TWO_FACED_FIRST=1: the other way round).
   The other bytes are those of TWO_FACED_OTHER at the same offset, or the own ones with
   one bit changed. TWO_FACED_REPORT gets the most reads any byte of the range had. */
#pragma once

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

struct TwoFaces {
  pthread_mutex_t lock;
  unsigned char* counts;
  off_t size, from, to;
  int good, otherFirst, other;
};

static const char* TwoFacesEnv(const char* inName) {
  const char* value = getenv(inName);
  return value && *value ? value : NULL;
}

/* Made for a file of inSize bytes; false without memory. */
static int TwoFacesInit(struct TwoFaces* outFaces, off_t inSize) {
  pthread_mutex_init(&outFaces->lock, NULL);
  outFaces->size = inSize;
  outFaces->counts = calloc((size_t)inSize + 1, 1);
  outFaces->good = TwoFacesEnv("TWO_FACED_K") ? atoi(TwoFacesEnv("TWO_FACED_K")) : 1;
  outFaces->otherFirst = TwoFacesEnv("TWO_FACED_FIRST") != NULL;
  outFaces->from = TwoFacesEnv("TWO_FACED_FROM") ? atoll(TwoFacesEnv("TWO_FACED_FROM")) : 0;
  outFaces->to = TwoFacesEnv("TWO_FACED_TO") ? atoll(TwoFacesEnv("TWO_FACED_TO")) : inSize;
  outFaces->other = TwoFacesEnv("TWO_FACED_OTHER")
                        ? open(TwoFacesEnv("TWO_FACED_OTHER"), O_RDONLY | O_CLOEXEC)
                        : -1;
  return outFaces->counts != NULL;
}

/* Counts the reads of inLength bytes at inOffset and gives each its face; inPread reads
   the other file. */
static void TwoFacesApply(struct TwoFaces* ioFaces, unsigned char* ioData, ssize_t inLength,
                          off_t inOffset, ssize_t (*inPread)(int, void*, size_t, off_t)) {
  pthread_mutex_lock(&ioFaces->lock);
  for (ssize_t i = 0; i < inLength; ++i) {
    off_t at = inOffset + i;
    if (at >= ioFaces->size) break;
    if (ioFaces->counts[at] < 255) ++ioFaces->counts[at];
    if (at < ioFaces->from || at >= ioFaces->to) continue;
    int good = ioFaces->otherFirst ? ioFaces->counts[at] > ioFaces->good
                                   : ioFaces->counts[at] <= ioFaces->good;
    if (good) continue;
    unsigned char other;
    if (ioFaces->other < 0)
      ioData[i] ^= 0x20;
    else if (inPread(ioFaces->other, &other, 1, at) == 1)
      ioData[i] = other;
  }
  pthread_mutex_unlock(&ioFaces->lock);
}

static void TwoFacesReport(const struct TwoFaces* inFaces) {
  const char* path = TwoFacesEnv("TWO_FACED_REPORT");
  if (!path || !inFaces->counts) return;
  int most = 0;
  for (off_t at = inFaces->from; at < inFaces->to && at < inFaces->size; ++at)
    if (inFaces->counts[at] > most) most = inFaces->counts[at];
  FILE* file = fopen(path, "w");
  if (!file) return;
  fprintf(file, "%d\n", most);
  fclose(file);
}
