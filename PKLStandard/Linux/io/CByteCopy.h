// Copies bytes between two open descriptors without holding more than one bounded
// buffer: the kernel copies where it can (copy_file_range), a read/write loop does
// the rest. Internal to the library's Linux side; any thread may call.
#pragma once

#include <cstdint>
#include <optional>

namespace veltomark_pkl {

enum class CopyMethod {
  // copy_file_range, falling back to the read/write loop where the kernel refuses.
  KERNEL_FIRST,
  // The read/write loop only. Faster when source and destination offsets differ by
  // less than a page cache folio (the container's one-block shift): the kernel copy
  // then moves every folio in pieces.
  BUFFERED,
};

// Copies inLength bytes of inFrom, starting at inOffset (or at its current position
// when none is given, which then advances), to inTo at its current position. Stops
// early at the end of inFrom. Returns the number of bytes written, or nothing on a
// read or write error. When inTo is a regular file written at its end, the holes
// of a sparse inFrom stay holes.
std::optional<std::uint64_t> CopyBytes(int inFrom, std::optional<std::uint64_t> inOffset,
                                       std::uint64_t inLength, int inTo,
                                       CopyMethod inMethod = CopyMethod::KERNEL_FIRST);

// Everything from the current position of inFrom to its end.
constexpr std::uint64_t COPY_TO_END = UINT64_MAX;

}  // namespace veltomark_pkl
