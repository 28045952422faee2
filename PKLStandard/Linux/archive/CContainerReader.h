// Reads the archive held in a container (Info.datx, Data.datx) in place: a byte range
// of an open file (fd, offset, length), seen with the container's rotation undone, so
// that no decoded copy is written anywhere. For a container of n > B bytes (B is
// CONTAINER_BLOCK_LENGTH) the archive's byte p < B lives at n - B + p and p >= B at
// p - B; a container of at most B bytes is the archive itself. The range may be a
// whole file or a part of a bigger one, or any source of the container's bytes as stored
// (one that hashes what it reads, for one). Reads may come from several threads at once.
#pragma once

#include "PKLStandard/Linux/io/CFileRange.h"

namespace veltomark_pkl {

class CContainerReader : public CByteSource {
 public:
  // inFd stays owned by the caller and must outlive the reader.
  CContainerReader(int inFd, std::uint64_t inOffset, std::uint64_t inLength);
  // inStored reads the container as stored; it must outlive the reader.
  explicit CContainerReader(const CByteSource& inStored);
  CContainerReader(const CContainerReader&) = delete;
  CContainerReader& operator=(const CContainerReader&) = delete;

  std::uint64_t Length() const override { return m_Stored.Length(); }
  ssize_t ReadAt(void* outData, std::size_t inLength, std::uint64_t inOffset) const override;

  // Where the archive's first block lies in a container of inLength bytes as stored: the
  // bytes from there to the end.
  static std::uint64_t FirstBlockAt(std::uint64_t inLength);

 private:
  CFileRange m_Range{-1, 0, 0};
  const CByteSource& m_Stored;
};

}  // namespace veltomark_pkl
