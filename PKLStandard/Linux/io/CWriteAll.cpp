/*
 * Repeats write or pwrite until the buffer is used up; the public calls differ in the offset they
 * hand to WriteLoop.
 */
#include "PKLStandard/Linux/io/CWriteAll.h"

#include <unistd.h>

#include <cerrno>

namespace veltomark_pkl {

namespace {

// inOffset < 0: at the current position.
bool WriteLoop(int inFd, const char* inData, std::size_t inLength, off_t inOffset) {
  while (inLength > 0) {
    ssize_t put =
        inOffset < 0 ? write(inFd, inData, inLength) : pwrite(inFd, inData, inLength, inOffset);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return false;
    if (put == 0) {
      // No progress and no error: the device takes no more.
      errno = ENOSPC;
      return false;
    }
    // After a short write the rest follows on: of 10 bytes at offset 100, 4 taken leave 6 for
    // offset 104.
    inData += put;
    inLength -= static_cast<std::size_t>(put);
    if (inOffset >= 0) inOffset += put;
  }
  return true;
}

}  // namespace

bool WriteAll(int inFd, const void* inData, std::size_t inLength) {
  return WriteLoop(inFd, static_cast<const char*>(inData), inLength, -1);
}

bool WriteAll(int inFd, std::string_view inText) {
  return WriteLoop(inFd, inText.data(), inText.size(), -1);
}

bool WriteAllAt(int inFd, const void* inData, std::size_t inLength, off_t inOffset) {
  // WriteLoop reads a negative offset as "current position", so without this check the bytes would
  // land there.
  if (inOffset < 0) {
    errno = EINVAL;
    return false;
  }
  return WriteLoop(inFd, static_cast<const char*>(inData), inLength, inOffset);
}

}  // namespace veltomark_pkl
