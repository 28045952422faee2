#include "PKLPlatform/PKLWorkingFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "PKLPlatform/PKLLockFile.h"
#include "PKLPlatform/PKLPath.h"
#include "PKLStandard/Linux/CPKLUtil.h"

namespace veltomark_pkl {

namespace {

std::unique_ptr<PKLLockFile> TakeSweepLock(const std::string& inParent,
                                           const PKLWorkingFolder::Kind& inKind,
                                           std::string& outReason) {
  PKLLockFile::Outcome outcome;
  return PKLLockFile::acquire(PKLPathByAppendingComponent(inParent, inKind.sweepLockName), true,
                              outcome, outReason);
}

// The prefix must be the whole name or be followed by a dot: VeltoPKL_TEMP.a1B2c3 matches
// VeltoPKL_TEMP, VeltoPKL_TEMPS does not. A name shorter than the prefix already fails the
// compare, so the index after it stays within the name.
bool IsOfKind(const std::string& inName, const std::string& inPrefix) {
  return inName.compare(0, inPrefix.size(), inPrefix) == 0 &&
         (inName.size() == inPrefix.size() || inName[inPrefix.size()] == '.');
}

// Caller holds the sweep lock.
int SweepLocked(const std::string& inParent, const PKLWorkingFolder::Kind& inKind) {
  DIR* dir = opendir(inParent.c_str());
  if (!dir) return 0;
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    if (IsOfKind(entry->d_name, inKind.namePrefix)) names.emplace_back(entry->d_name);
  }
  int removed = 0;
  for (const std::string& name : names) {
    // O_NOFOLLOW | O_DIRECTORY: a link or a file of that name is never a leftover
    // folder and is left alone, so nothing outside U can be reached through it.
    int fd = openat(dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    // A lock that cannot be taken belongs to a run, or a program, still alive. In a
    // folder shared with others (a packager's), only this user's own are leftovers.
    struct stat info;
    if (fstat(fd, &info) == 0 && info.st_uid == geteuid() && flock(fd, LOCK_EX | LOCK_NB) == 0) {
      if (CPKLUtil::DeleteFolder(PKLPathByAppendingComponent(inParent, name))) ++removed;
    }
    close(fd);
  }
  closedir(dir);
  return removed;
}

}  // namespace

PKLWorkingFolder::PKLWorkingFolder(std::string inPath, std::unique_ptr<PKLLockFile> inSweepLock)
    : m_Path(std::move(inPath)), m_SweepLock(std::move(inSweepLock)) {}

PKLWorkingFolder::~PKLWorkingFolder() {
  releaseSweepLock();
  if (m_FolderFd >= 0) close(m_FolderFd);
}

void PKLWorkingFolder::releaseSweepLock() {
  m_SweepLock.reset();
}

const PKLWorkingFolder::Kind& PKLWorkingFolder::workingFolders() {
  static const Kind kind{kNamePrefix, kSweepLockName};
  return kind;
}

int PKLWorkingFolder::sweep(const std::string& inUserTemp) {
  return sweep(inUserTemp, workingFolders());
}

int PKLWorkingFolder::sweep(const std::string& inParent, const Kind& inKind) {
  std::string reason;
  std::unique_ptr<PKLLockFile> lock = TakeSweepLock(inParent, inKind, reason);
  return lock ? SweepLocked(inParent, inKind) : 0;
}

std::unique_ptr<PKLWorkingFolder> PKLWorkingFolder::reserve(const std::string& inUserTemp,
                                                            std::string& outReason) {
  return reserve(inUserTemp, workingFolders(), outReason);
}

std::unique_ptr<PKLWorkingFolder> PKLWorkingFolder::reserve(const std::string& inParent,
                                                            const Kind& inKind,
                                                            std::string& outReason) {
  std::unique_ptr<PKLLockFile> sweepLock = TakeSweepLock(inParent, inKind, outReason);
  if (!sweepLock) return nullptr;
  SweepLocked(inParent, inKind);
  std::string pattern = PKLPathByAppendingComponent(inParent, inKind.namePrefix + ".XXXXXX");
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) {
    outReason = pattern + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<PKLWorkingFolder>(
      new PKLWorkingFolder(buffer.data(), std::move(sweepLock)));
}

bool PKLWorkingFolder::hold(std::string& outReason) {
  int fd = open(m_Path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
    outReason = m_Path + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    releaseSweepLock();
    return false;
  }
  if (m_FolderFd >= 0) close(m_FolderFd);
  m_FolderFd = fd;
  releaseSweepLock();
  return true;
}

PKLWorkingFolder::Removal PKLWorkingFolder::remove() {
  if (m_FolderFd >= 0) close(m_FolderFd);
  m_FolderFd = -1;
  // A fresh descriptor, which shares nothing with the one the program inherited:
  // its lock is taken only when nobody else holds W's.
  int fd = open(m_Path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    releaseSweepLock();
    return errno == ENOENT ? Removal::removed : Removal::failed;
  }
  Removal result = Removal::removed;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0)
    result = errno == EWOULDBLOCK ? Removal::inUse : Removal::failed;
  else if (!CPKLUtil::DeleteFolder(m_Path))
    result = Removal::failed;
  close(fd);
  releaseSweepLock();
  return result;
}

}  // namespace veltomark_pkl
