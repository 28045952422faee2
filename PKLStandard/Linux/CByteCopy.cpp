#include "PKLStandard/Linux/CByteCopy.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace veltomark_pkl {

namespace {

// The read/write loop's buffer: large enough to keep system calls few, small
// enough that memory stays bounded whatever the file size.
constexpr std::size_t FALLBACK_BUFFER_LENGTH = 1 << 20;

// The largest piece handed to one call; keeps every count inside ssize_t.
constexpr std::uint64_t MAX_PIECE = 1 << 30;

// copy_file_range refuses these pairs of descriptors (other file systems on older
// kernels, pipes, special files, descriptors it does not support) without having
// copied anything; the read/write loop handles them.
bool KernelCopyUnsupported(int inError) {
  return inError == EXDEV || inError == EINVAL || inError == ENOSYS || inError == EOPNOTSUPP ||
         inError == EBADF || inError == ETXTBSY;
}

bool WriteAll(int inTo, const char* inData, std::size_t inLength) {
  while (inLength > 0) {
    ssize_t put = write(inTo, inData, inLength);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    inData += put;
    inLength -= static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace

std::optional<std::uint64_t> CopyBytes(int inFrom, std::optional<std::uint64_t> inOffset,
                                       std::uint64_t inLength, int inTo) {
  std::uint64_t done = 0;
  loff_t offset = static_cast<loff_t>(inOffset.value_or(0));
  loff_t* offsetPointer = inOffset ? &offset : nullptr;

  while (done < inLength) {
    auto piece = static_cast<std::size_t>(std::min(inLength - done, MAX_PIECE));
    ssize_t copied = copy_file_range(inFrom, offsetPointer, inTo, nullptr, piece, 0);
    if (copied > 0) {
      done += static_cast<std::uint64_t>(copied);
      continue;
    }
    if (copied < 0 && errno == EINTR) continue;
    // Zero is the end of the file, except for files whose size the kernel does
    // not know (procfs and the like); the loop below tells the two apart.
    if (copied < 0 && !KernelCopyUnsupported(errno)) return std::nullopt;
    break;
  }

  std::unique_ptr<char[]> buffer;
  while (done < inLength) {
    if (!buffer) buffer = std::make_unique_for_overwrite<char[]>(FALLBACK_BUFFER_LENGTH);
    auto piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(inLength - done, FALLBACK_BUFFER_LENGTH));
    ssize_t got = offsetPointer ? pread(inFrom, buffer.get(), piece, offset)
                                : read(inFrom, buffer.get(), piece);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    if (!WriteAll(inTo, buffer.get(), static_cast<std::size_t>(got))) return std::nullopt;
    offset += got;
    done += static_cast<std::uint64_t>(got);
  }
  return done;
}

}  // namespace veltomark_pkl
