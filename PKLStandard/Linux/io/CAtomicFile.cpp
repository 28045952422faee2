#include "PKLStandard/Linux/io/CAtomicFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

namespace veltomark_pkl {

namespace {

std::atomic<unsigned> s_Counter{0};

// Leaves room for the suffix within NAME_MAX whatever the final name.
constexpr std::size_t MAX_BASE_LENGTH = 200;

// "folder/.name.part-" for "folder/name".
std::string TemporaryPrefix(const std::string& inPath) {
  std::size_t slash = inPath.rfind('/');
  std::string folder = slash == std::string::npos ? "" : inPath.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? inPath : inPath.substr(slash + 1);
  base.resize(std::min(base.size(), MAX_BASE_LENGTH));
  return folder + "." + base + ".part-";
}

// A new temporary name for inPath; the random part only makes a planted name unlikely,
// the exclusive creation keeps it safe when there is none (getrandom failing leaves it 0).
std::string TemporaryName(const std::string& inPrefix) {
  unsigned random = 0;
  if (getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random) random = 0;
  return inPrefix + std::to_string(getpid()) + "-" + std::to_string(s_Counter.fetch_add(1)) + "-" +
         std::to_string(random);
}

}  // namespace

CAtomicFile::CAtomicFile(const std::string& inPath, mode_t inMode, bool inKeepExistingMode)
    : m_Path(inPath) {
  if (inPath.empty() || inPath.back() == '/') {
    errno = EISDIR;
    return;
  }
  const std::string prefix = TemporaryPrefix(inPath);
  for (int attempt = 0; attempt < 100 && m_Fd < 0; ++attempt) {
    // O_EXCL with a fresh name each time: the umask applies as for any new file, and
    // an existing file (or a planted link) is never opened.
    m_TempPath = TemporaryName(prefix);
    m_Fd = open(m_TempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, inMode);
    if (m_Fd < 0 && errno != EEXIST) break;
  }
  if (m_Fd < 0) {
    m_TempPath.clear();
    return;
  }
  struct stat old;
  if (inKeepExistingMode && stat(inPath.c_str(), &old) == 0 && S_ISREG(old.st_mode) &&
      fchmod(m_Fd, old.st_mode & 07777) != 0) {
    int error = errno;
    Discard();
    errno = error;
  }
}

CAtomicFile::~CAtomicFile() {
  Discard();
}

bool CAtomicFile::Commit(Durability inDurability) {
  if (m_Fd < 0) return false;
  int fd = m_Fd;
  m_Fd = -1;
  bool flushed = inDurability == Durability::RENAME_ONLY || fsync(fd) == 0;
  int error = errno;
  bool closed = close(fd) == 0;
  if (flushed && !closed) error = errno;
  if (!flushed || !closed || rename(m_TempPath.c_str(), m_Path.c_str()) != 0) {
    if (flushed && closed) error = errno;
    unlink(m_TempPath.c_str());
    m_TempPath.clear();
    errno = error;
    return false;
  }
  m_TempPath.clear();
  return true;
}

bool CAtomicFile::ReplaceWithLink(const std::string& inPath, const std::string& inTarget) {
  if (inPath.empty() || inPath.back() == '/') {
    errno = EISDIR;
    return false;
  }
  const std::string prefix = TemporaryPrefix(inPath);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temporary = TemporaryName(prefix);
    if (symlink(inTarget.c_str(), temporary.c_str()) != 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    if (rename(temporary.c_str(), inPath.c_str()) == 0) return true;
    const int error = errno;
    unlink(temporary.c_str());
    errno = error;
    return false;
  }
  return false;
}

void CAtomicFile::Discard() {
  // The clean-up after a failure keeps the failure's errno.
  const int error = errno;
  if (m_Fd >= 0) close(m_Fd);
  m_Fd = -1;
  if (!m_TempPath.empty()) unlink(m_TempPath.c_str());
  m_TempPath.clear();
  errno = error;
}

}  // namespace veltomark_pkl
