#include "PKLPlatform/Places/PKLLockFile.h"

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
CUniqueFd OpenOrMake(int inFolderFd, const std::string& inName) {
  for (;;) {
    CUniqueFd fd(openat(inFolderFd, inName.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (fd.IsValid() || errno != ENOENT) return fd;
    fd.Reset(openat(inFolderFd, inName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                    0600));
    if (fd.IsValid() || errno != EEXIST) return fd;
  }
}

}  // namespace

std::unique_ptr<PKLLockFile> PKLLockFile::acquire(const PKLFolderPlace& inFolder,
                                                  const std::string& inName, bool inWait,
                                                  Outcome& outOutcome, CFailure& outFailure) {
  const std::string path = inFolder.pathOf(inName);
  CUniqueFd folderFd(fcntl(inFolder.descriptor(), F_DUPFD_CLOEXEC, 0));
  if (!folderFd.IsValid()) {
    outOutcome = Outcome::failed;
    outFailure = CFailure(CFailureKind::system, errno, path);
    return nullptr;
  }
  // Each round that loses against a removal starts again; a few rounds always do.
  for (int round = 0; round < 1000; ++round) {
    CUniqueFd fd = OpenOrMake(folderFd.Get(), inName);
    if (!fd.IsValid()) {
      outOutcome = Outcome::failed;
      outFailure = CFailure(CFailureKind::system, errno, path);
      return nullptr;
    }
    int result;
    while ((result = flock(fd.Get(), inWait ? LOCK_EX : LOCK_EX | LOCK_NB)) != 0 &&
           errno == EINTR) {
    }
    if (result != 0) {
      outOutcome = errno == EWOULDBLOCK ? Outcome::heldElsewhere : Outcome::failed;
      outFailure = CFailure(CFailureKind::system, errno, path);
      return nullptr;
    }
    if (StillInPlace(fd.Get(), folderFd.Get(), inName)) {
      outOutcome = Outcome::acquired;
      return std::unique_ptr<PKLLockFile>(
          new PKLLockFile(std::move(folderFd), inName, std::move(fd)));
    }
  }
  outOutcome = Outcome::failed;
  outFailure = CFailure(CFailureKind::system, 0, path, "keeps being replaced");
  return nullptr;
}

PKLLockFile::~PKLLockFile() {
  // A started program may share this lock through an inherited copy of the
  // descriptor: closing ours lets go only when nobody else holds it. The file goes
  // only when a fresh descriptor takes the lock, so a lock still held elsewhere keeps
  // its file, and the next taker sees it held.
  m_Fd.Reset();
  CUniqueFd fd(openat(m_FolderFd.Get(), m_Name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.IsValid() && flock(fd.Get(), LOCK_EX | LOCK_NB) == 0 &&
      StillInPlace(fd.Get(), m_FolderFd.Get(), m_Name))
    unlinkat(m_FolderFd.Get(), m_Name.c_str(), 0);
}

}  // namespace veltomark_pkl
