/*
 * Turns an identifier into a lock file name and takes an exclusive lock on that file without
 * waiting. The object returned owns the descriptor, and its end gives up the lock while the file
 * stays, so a lock file lying there does not mean that an instance is running.
 */
#include "PKLPlatform/PKLInstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "PKLPlatform/PKLPath.h"

namespace veltomark_pkl {

std::string PKLInstanceLock::fileNameForIdentifier(const std::string& inIdentifier) {
  static const char kDigits[] = "0123456789abcdef";
  std::string name;
  name.reserve(inIdentifier.size() * 2 + 5);
  // Two digits per byte, high half first: "a.b" becomes 612e62.lock. A slash in the identifier
  // thus cannot lead out of the folder.
  for (unsigned char c : inIdentifier) {
    name += kDigits[c >> 4];
    name += kDigits[c & 0xF];
  }
  return name + ".lock";
}

std::unique_ptr<PKLInstanceLock> PKLInstanceLock::tryAcquire(const std::string& inUserTemp,
                                                             const std::string& inIdentifier,
                                                             Outcome& outOutcome,
                                                             std::string& outReason) {
  std::string path = PKLPathByAppendingComponent(inUserTemp, fileNameForIdentifier(inIdentifier));
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    outOutcome = Outcome::failed;
    outReason = path + ": " + std::strerror(errno);
    return nullptr;
  }
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // A signal can interrupt the call, which says nothing about the lock, so it is tried again.
    if (errno == EINTR) continue;
    outOutcome = errno == EWOULDBLOCK ? Outcome::heldElsewhere : Outcome::failed;
    outReason = path + ": " + std::strerror(errno);
    close(fd);
    return nullptr;
  }
  outOutcome = Outcome::acquired;
  return std::unique_ptr<PKLInstanceLock>(new PKLInstanceLock(fd));
}

PKLInstanceLock::~PKLInstanceLock() {
  close(m_Fd);
}

}  // namespace veltomark_pkl
