// The bytes of an open file from an offset for a length: a whole file, or a part of
// a bigger one. Also opens a file that must be a regular one without ever blocking on
// it. Any thread.
#pragma once

#include <string>

#include "PKLStandard/Linux/io/CByteSource.h"
#include "PKLStandard/Linux/io/CUniqueFd.h"

namespace veltomark_pkl {

class CFileRange : public CByteSource {
 public:
  // inFd stays owned by the caller and must outlive the range.
  CFileRange(int inFd, std::uint64_t inOffset, std::uint64_t inLength)
      : m_Fd(inFd), m_Offset(inOffset), m_Length(inLength) {}

  std::uint64_t Length() const override { return m_Length; }
  ssize_t ReadAt(void* outData, std::size_t inLength, std::uint64_t inOffset) const override;

 private:
  int m_Fd;
  std::uint64_t m_Offset;
  std::uint64_t m_Length;
};

// Opens inPath for reading, non-blocking (a fifo or a device never holds the caller
// up) and only when it is a regular file; its size goes to outSize. An invalid
// descriptor with errno set when it cannot be opened, errno ENODEV when it is
// something other than a regular file.
CUniqueFd OpenRegularFile(const std::string& inPath, std::uint64_t& outSize);

}  // namespace veltomark_pkl
