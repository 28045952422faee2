// A run of bytes read at any offset, as pread reads a file: a range of an open file,
// or a container read with its rotation undone. Reads may come from several threads
// at once; the source does not own or move any file position.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace veltomark_pkl {

class CByteSource {
 public:
  virtual ~CByteSource() = default;

  virtual std::uint64_t Length() const = 0;

  // Up to inLength bytes from inOffset into outData: fewer only where the source ends
  // (0 at or past its end); -1 with errno set when the file cannot be read.
  virtual ssize_t ReadAt(void* outData, std::size_t inLength, std::uint64_t inOffset) const = 0;

  // Exactly inLength bytes from inOffset, or false (errno is EIO when the source ends
  // first).
  bool ReadExactly(void* outData, std::size_t inLength, std::uint64_t inOffset) const;
};

}  // namespace veltomark_pkl
