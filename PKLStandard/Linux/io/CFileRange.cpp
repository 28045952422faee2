/*
 * Clips each read to the range and repeats pread until the wanted bytes are in or the file ends;
 * the exact read builds on that and turns a short count into an error.
 */
#include "PKLStandard/Linux/io/CFileRange.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace veltomark_pkl {

bool CByteSource::ReadExactly(void* outData, std::size_t inLength, std::uint64_t inOffset) const {
  ssize_t got = ReadAt(outData, inLength, inOffset);
  if (got < 0) return false;
  if (static_cast<std::size_t>(got) == inLength) return true;
  errno = EIO;
  return false;
}

ssize_t CFileRange::ReadAt(void* outData, std::size_t inLength, std::uint64_t inOffset) const {
  // Keeps the subtraction below from wrapping around. With m_Length 100 and inOffset 90, a request
  // for 50 bytes is cut to 10.
  if (inOffset >= m_Length) return 0;
  std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(inLength, m_Length - inOffset));
  auto* at = static_cast<unsigned char*>(outData);
  std::size_t done = 0;
  while (done < want) {
    ssize_t got =
        pread(m_Fd, at + done, want - done, static_cast<off_t>(m_Offset + inOffset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;  // the file is shorter than the range said
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

CUniqueFd OpenRegularFile(const std::string& inPath, std::uint64_t& outSize) {
  CUniqueFd fd(open(inPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.IsValid()) return fd;
  struct stat st;
  int error = fstat(fd.Get(), &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : ENODEV;
  if (error != 0) {
    // Closing the descriptor can overwrite errno, so the saved reason is put back only after this.
    fd.Reset();
    errno = error;
    return fd;
  }
  outSize = static_cast<std::uint64_t>(st.st_size);
  return fd;
}

}  // namespace veltomark_pkl
