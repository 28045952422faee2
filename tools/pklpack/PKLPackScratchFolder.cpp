#include "tools/pklpack/PKLPackScratchFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

#include "PKLStandard/Linux/CPKLUtil.h"
#include "tools/pklpack/PKLPackSystemError.h"

namespace veltomark_pkl {

namespace {

// mkdtemp's six random characters follow the prefix and a dot.
constexpr std::size_t kSuffixLength = 7;
constexpr std::time_t kMinimumAgeSeconds = 10;

}  // namespace

PKLPackScratchFolder::~PKLPackScratchFolder() {
  if (!m_Path.empty()) CPKLUtil::DeleteFolder(m_Path);
  if (m_LockFd >= 0) close(m_LockFd);
}

bool PKLPackScratchFolder::Make(const std::string& inParent, const std::string& inPrefix,
                                std::string& outError) {
  std::string pattern = inParent + "/" + inPrefix + ".XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) {
    outError = PKLPackErrnoMessage("cannot create a folder in " + inParent);
    return false;
  }
  m_Path = buffer.data();
  m_LockFd = open(m_Path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (m_LockFd < 0 || flock(m_LockFd, LOCK_EX | LOCK_NB) != 0) {
    outError = PKLPackErrnoMessage("cannot lock " + m_Path);
    return false;
  }
  return true;
}

void PKLPackScratchFolder::SweepAbandoned(const std::string& inParent,
                                          const std::string& inPrefix) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(inParent.c_str()), closedir);
  if (!dir) return;
  std::vector<std::string> candidates;
  while (dirent* entry = readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name.size() == inPrefix.size() + kSuffixLength &&
        name.compare(0, inPrefix.size(), inPrefix) == 0 && name[inPrefix.size()] == '.')
      candidates.push_back(name);
  }
  const std::time_t now = std::time(nullptr);
  for (const std::string& name : candidates) {
    const std::string path = inParent + "/" + name;
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_uid == geteuid() && now - st.st_mtime >= kMinimumAgeSeconds &&
        flock(fd, LOCK_EX | LOCK_NB) == 0)
      CPKLUtil::DeleteFolder(path);
    close(fd);
  }
}

std::string PKLPackScratchFolder::TemporaryDirectory() {
  const char* directory = std::getenv("TMPDIR");
  return directory && directory[0] == '/' ? directory : "/tmp";
}

}  // namespace veltomark_pkl
