#include "PKLPlatform/PKLLockFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace veltomark_pkl {

namespace {

// Whether the path still names the file the descriptor has open.
bool StillInPlace(int inFd, const std::string& inPath) {
  struct stat opened, named;
  return fstat(inFd, &opened) == 0 && lstat(inPath.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

}  // namespace

std::unique_ptr<PKLLockFile> PKLLockFile::acquire(const std::string& inPath, bool inWait,
                                                  Outcome& outOutcome, std::string& outReason) {
  // Each round that loses against a removal starts again; a few rounds always do.
  for (int round = 0; round < 1000; ++round) {
    int fd = open(inPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      outOutcome = Outcome::failed;
      outReason = inPath + ": " + std::strerror(errno);
      return nullptr;
    }
    int result;
    while ((result = flock(fd, inWait ? LOCK_EX : LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (result != 0) {
      int error = errno;
      close(fd);
      outOutcome = error == EWOULDBLOCK ? Outcome::heldElsewhere : Outcome::failed;
      outReason = inPath + ": " + std::strerror(error);
      return nullptr;
    }
    if (StillInPlace(fd, inPath)) {
      outOutcome = Outcome::acquired;
      return std::unique_ptr<PKLLockFile>(new PKLLockFile(inPath, fd));
    }
    close(fd);
  }
  outOutcome = Outcome::failed;
  outReason = inPath + ": keeps being replaced";
  return nullptr;
}

PKLLockFile::~PKLLockFile() {
  // A started program may share this lock through an inherited copy of the
  // descriptor: closing ours lets go only when nobody else holds it. The file goes
  // only when a fresh descriptor takes the lock, so a lock still held elsewhere keeps
  // its file, and the next taker sees it held.
  close(m_Fd);
  int fd = open(m_Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0 && StillInPlace(fd, m_Path)) unlink(m_Path.c_str());
  close(fd);
}

}  // namespace veltomark_pkl
