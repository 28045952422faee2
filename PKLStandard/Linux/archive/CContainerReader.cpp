/*
 * Answers a read at an archive offset with one or two reads of the stored container. Both
 * constructors end in the reference m_Stored, bound to the object's own m_Range or to the caller's
 * source, so ReadAt treats them alike.
 */
#include "PKLStandard/Linux/archive/CContainerReader.h"

#include <algorithm>

#include "PKLStandard/Linux/CPKLUtil.h"

namespace veltomark_pkl {

CContainerReader::CContainerReader(int inFd, std::uint64_t inOffset, std::uint64_t inLength)
    : m_Range(inFd, inOffset, inLength), m_Stored(m_Range) {}

CContainerReader::CContainerReader(const CByteSource& inStored) : m_Stored(inStored) {}

std::uint64_t CContainerReader::FirstBlockAt(std::uint64_t inLength) {
  return inLength <= CONTAINER_BLOCK_LENGTH ? 0 : inLength - CONTAINER_BLOCK_LENGTH;
}

ssize_t CContainerReader::ReadAt(void* outData, std::size_t inLength,
                                 std::uint64_t inOffset) const {
  constexpr std::uint64_t BLOCK = CONTAINER_BLOCK_LENGTH;
  const std::uint64_t size = Length();
  if (size <= BLOCK) return m_Stored.ReadAt(outData, inLength, inOffset);
  if (inOffset >= size) return 0;
  auto* at = static_cast<unsigned char*>(outData);
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(inLength, size - inOffset));
  std::size_t done = 0;
  // The head (archive bytes below B) sits at the container's end, the rest moved down
  // by B; a read across the boundary takes two pieces.
  if (inOffset < BLOCK) {
    std::size_t head = static_cast<std::size_t>(std::min<std::uint64_t>(want, BLOCK - inOffset));
    // With n = B + 100, a read of 30 bytes at B - 10 takes 10 bytes from stored offset B + 90
    // here, then 20 from stored offset 0 below.
    ssize_t got = m_Stored.ReadAt(at, head, size - BLOCK + inOffset);
    if (got < 0) return -1;
    done = static_cast<std::size_t>(got);
    // After a short head read the offset below would still be under B, and the unsigned
    // subtraction would wrap.
    if (done < head) return static_cast<ssize_t>(done);
  }
  if (done < want) {
    ssize_t got = m_Stored.ReadAt(at + done, want - done, inOffset + done - BLOCK);
    // Bytes already read from the head are handed over rather than lost to the error.
    if (got < 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace veltomark_pkl
