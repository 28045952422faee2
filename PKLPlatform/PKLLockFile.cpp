#include "PKLPlatform/PKLLockFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace veltomark_pkl {

namespace {

// Whether the name in the folder still names the file the descriptor has open.
bool StillInPlace(int inFd, int inFolderFd, const std::string& inName) {
  struct stat opened, named;
  return fstat(inFd, &opened) == 0 &&
         fstatat(inFolderFd, inName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Opens the lock file, making it when missing: a new file only ever as a new file
// (O_EXCL), and never through a link.
int OpenOrMake(int inFolderFd, const std::string& inName) {
  for (;;) {
    int fd = openat(inFolderFd, inName.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = openat(inFolderFd, inName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
}

}  // namespace

std::unique_ptr<PKLLockFile> PKLLockFile::acquire(const PKLFolderPlace& inFolder,
                                                  const std::string& inName, bool inWait,
                                                  Outcome& outOutcome, std::string& outReason) {
  const std::string path = inFolder.pathOf(inName);
  int folderFd = fcntl(inFolder.descriptor(), F_DUPFD_CLOEXEC, 0);
  if (folderFd < 0) {
    outOutcome = Outcome::failed;
    outReason = path + ": " + std::strerror(errno);
    return nullptr;
  }
  // Each round that loses against a removal starts again; a few rounds always do.
  for (int round = 0; round < 1000; ++round) {
    int fd = OpenOrMake(folderFd, inName);
    if (fd < 0) {
      outOutcome = Outcome::failed;
      outReason = path + ": " + std::strerror(errno);
      close(folderFd);
      return nullptr;
    }
    int result;
    while ((result = flock(fd, inWait ? LOCK_EX : LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (result != 0) {
      int error = errno;
      close(fd);
      close(folderFd);
      outOutcome = error == EWOULDBLOCK ? Outcome::heldElsewhere : Outcome::failed;
      outReason = path + ": " + std::strerror(error);
      return nullptr;
    }
    if (StillInPlace(fd, folderFd, inName)) {
      outOutcome = Outcome::acquired;
      return std::unique_ptr<PKLLockFile>(new PKLLockFile(folderFd, inName, fd));
    }
    close(fd);
  }
  close(folderFd);
  outOutcome = Outcome::failed;
  outReason = path + ": keeps being replaced";
  return nullptr;
}

PKLLockFile::~PKLLockFile() {
  // A started program may share this lock through an inherited copy of the
  // descriptor: closing ours lets go only when nobody else holds it. The file goes
  // only when a fresh descriptor takes the lock, so a lock still held elsewhere keeps
  // its file, and the next taker sees it held.
  close(m_Fd);
  int fd = openat(m_FolderFd, m_Name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && StillInPlace(fd, m_FolderFd, m_Name))
      unlinkat(m_FolderFd, m_Name.c_str(), 0);
    close(fd);
  }
  close(m_FolderFd);
}

}  // namespace veltomark_pkl
