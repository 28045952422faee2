#include "PKLStandard/Linux/io/CAtomicFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>

namespace veltomark_pkl {

namespace {

std::atomic<unsigned> s_Counter{0};

}  // namespace

CAtomicFile::CAtomicFile(const std::string& inPath) : m_Path(inPath) {
  if (inPath.empty() || inPath.back() == '/') return;
  std::random_device random;
  for (int attempt = 0; attempt < 100 && m_Fd < 0; ++attempt) {
    // O_EXCL with a fresh name each time: the umask applies as for any new file, and
    // an existing file (or a planted link) is never opened.
    m_TempPath = inPath + ".part-" + std::to_string(getpid()) + "-" +
                 std::to_string(s_Counter.fetch_add(1)) + "-" + std::to_string(random());
    m_Fd = open(m_TempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (m_Fd < 0 && errno != EEXIST) break;
  }
  if (m_Fd < 0) m_TempPath.clear();
}

CAtomicFile::~CAtomicFile() {
  Discard();
}

bool CAtomicFile::Commit() {
  if (m_Fd < 0) return false;
  int fd = m_Fd;
  m_Fd = -1;
  if (close(fd) != 0 || rename(m_TempPath.c_str(), m_Path.c_str()) != 0) {
    unlink(m_TempPath.c_str());
    m_TempPath.clear();
    return false;
  }
  m_TempPath.clear();
  return true;
}

void CAtomicFile::Discard() {
  if (m_Fd >= 0) close(m_Fd);
  m_Fd = -1;
  if (!m_TempPath.empty()) unlink(m_TempPath.c_str());
  m_TempPath.clear();
}

}  // namespace veltomark_pkl
