#include "PKLPlatform/PKLWorkingFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "PKLPlatform/PKLPath.h"
#include "PKLStandard/Linux/CPKLUtil.h"

namespace veltomark_pkl {

namespace {

int OpenSweepLock(const std::string& inUserTemp, std::string& outReason) {
  std::string path = PKLPathByAppendingComponent(inUserTemp, PKLWorkingFolder::kSweepLockName);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    outReason = path + ": " + std::strerror(errno);
    return -1;
  }
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      outReason = path + ": " + std::strerror(errno);
      close(fd);
      return -1;
    }
  }
  return fd;
}

// Caller holds the sweep lock.
int SweepLocked(const std::string& inUserTemp) {
  DIR* dir = opendir(inUserTemp.c_str());
  if (!dir) return 0;
  std::vector<std::string> names;
  const std::string prefix = PKLWorkingFolder::kNamePrefix;
  while (dirent* entry = readdir(dir)) {
    if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0)
      names.emplace_back(entry->d_name);
  }
  int removed = 0;
  for (const std::string& name : names) {
    // O_NOFOLLOW | O_DIRECTORY: a link or a file of that name is never a leftover
    // folder and is left alone, so nothing outside U can be reached through it.
    int fd = openat(dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    // A lock that cannot be taken belongs to a run, or a program, still alive.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      if (CPKLUtil::DeleteFolder(PKLPathByAppendingComponent(inUserTemp, name))) ++removed;
    }
    close(fd);
  }
  closedir(dir);
  return removed;
}

}  // namespace

PKLWorkingFolder::PKLWorkingFolder(std::string inPath, int inSweepFd, int inFolderFd)
    : m_Path(std::move(inPath)), m_SweepFd(inSweepFd), m_FolderFd(inFolderFd) {}

PKLWorkingFolder::~PKLWorkingFolder() {
  releaseSweepLock();
  if (m_FolderFd >= 0) close(m_FolderFd);
}

void PKLWorkingFolder::releaseSweepLock() {
  if (m_SweepFd >= 0) close(m_SweepFd);
  m_SweepFd = -1;
}

int PKLWorkingFolder::sweep(const std::string& inUserTemp) {
  std::string reason;
  int fd = OpenSweepLock(inUserTemp, reason);
  if (fd < 0) return 0;
  int removed = SweepLocked(inUserTemp);
  close(fd);
  return removed;
}

std::unique_ptr<PKLWorkingFolder> PKLWorkingFolder::reserve(const std::string& inUserTemp,
                                                            std::string& outReason) {
  int sweepFd = OpenSweepLock(inUserTemp, outReason);
  if (sweepFd < 0) return nullptr;
  SweepLocked(inUserTemp);
  std::string pattern =
      PKLPathByAppendingComponent(inUserTemp, std::string(kNamePrefix) + ".XXXXXX");
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) {
    outReason = pattern + ": " + std::strerror(errno);
    close(sweepFd);
    return nullptr;
  }
  return std::unique_ptr<PKLWorkingFolder>(new PKLWorkingFolder(buffer.data(), sweepFd, -1));
}

bool PKLWorkingFolder::hold(std::string& outReason) {
  // Deliberately not close-on-exec: started programs keep the folder locked.
  int fd = open(m_Path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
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

}  // namespace veltomark_pkl
