#include "PKLStandard/Linux/io/CByteCopy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <new>

#include "PKLStandard/Linux/io/CWriteAll.h"

namespace veltomark_pkl {

namespace {

// The read/write loop's buffer: large enough to keep system calls few, small
// enough that memory stays bounded whatever the file size.
constexpr std::size_t BUFFER_LENGTH = 1 << 20;
constexpr std::size_t PAGE_ALIGNMENT = 4096;

// The largest piece handed to one call; keeps every count inside ssize_t.
constexpr std::uint64_t MAX_PIECE = 1 << 30;

// copy_file_range refuses these pairs of descriptors (other file systems on older
// kernels, pipes, special files, descriptors it does not support) without having
// copied anything; the read/write loop handles them.
bool KernelCopyUnsupported(int inError) {
  return inError == EXDEV || inError == EINVAL || inError == ENOSYS || inError == EOPNOTSUPP ||
         inError == EBADF || inError == ETXTBSY;
}

struct AlignedFree {
  void operator()(char* inMemory) const { std::free(inMemory); }
};

std::optional<std::uint64_t> CopyRange(int inFrom, std::optional<std::uint64_t> inOffset,
                                       std::uint64_t inLength, int inTo, CopyMethod inMethod) {
  std::uint64_t done = 0;
  loff_t offset = static_cast<loff_t>(inOffset.value_or(0));
  loff_t* offsetPointer = inOffset ? &offset : nullptr;

  while (inMethod == CopyMethod::KERNEL_FIRST && done < inLength) {
    auto piece = static_cast<std::size_t>(std::min(inLength - done, MAX_PIECE));
    ssize_t copied = copy_file_range(inFrom, offsetPointer, inTo, nullptr, piece, 0);
    if (copied > 0) {
      done += static_cast<std::uint64_t>(copied);
      continue;
    }
    if (copied < 0 && errno == EINTR) continue;
    // Zero after data is the end of the file. Zero at once is that too, except for
    // files whose size the kernel does not know (procfs and the like), which it
    // copies nothing of; the loop below tells the two apart.
    if (copied == 0 && done > 0) return done;
    if (copied < 0 && !KernelCopyUnsupported(errno)) return std::nullopt;
    break;
  }

  // Page-aligned: the kernel copies to and from it a whole page at a time.
  std::unique_ptr<char, AlignedFree> buffer;
  std::size_t bufferLength = 0;
  while (done < inLength) {
    if (!buffer) {
      // No larger than the copy needs: a small one comes from the heap as it is, where
      // a full-sized one would be mapped and unmapped for a few kilobytes.
      bufferLength =
          static_cast<std::size_t>(std::min<std::uint64_t>(inLength - done, BUFFER_LENGTH));
      bufferLength = (bufferLength + PAGE_ALIGNMENT - 1) / PAGE_ALIGNMENT * PAGE_ALIGNMENT;
      buffer.reset(static_cast<char*>(std::aligned_alloc(PAGE_ALIGNMENT, bufferLength)));
      if (!buffer) throw std::bad_alloc();
    }
    auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(inLength - done, bufferLength));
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

// A sparse regular file copied onto the end of a regular file: holes are skipped
// by moving the destination's position, so the copy is sparse too and costs time
// only for the data. Files whose blocks cover their size take the plain copy.
bool CanSkipHoles(int inFrom, int inTo) {
  struct stat from, to;
  if (fstat(inFrom, &from) != 0 || fstat(inTo, &to) != 0) return false;
  if (!S_ISREG(from.st_mode) || !S_ISREG(to.st_mode)) return false;
  if (static_cast<std::uint64_t>(from.st_blocks) * 512 >= static_cast<std::uint64_t>(from.st_size))
    return false;
  off_t position = lseek(inTo, 0, SEEK_CUR);
  return position >= 0 && position >= to.st_size;
}

std::optional<std::uint64_t> CopySparse(int inFrom, std::uint64_t inOffset, std::uint64_t inLength,
                                        int inTo, CopyMethod inMethod) {
  struct stat from;
  if (fstat(inFrom, &from) != 0) return std::nullopt;
  auto size = static_cast<std::uint64_t>(from.st_size);
  std::uint64_t end =
      inOffset > size ? inOffset : std::min(size, inOffset + std::min(inLength, size));
  std::uint64_t position = inOffset;
  while (position < end) {
    off_t data = lseek(inFrom, static_cast<off_t>(position), SEEK_DATA);
    std::uint64_t dataStart =
        data >= 0 ? static_cast<std::uint64_t>(data) : (errno == ENXIO ? end : position);
    dataStart = std::min(dataStart, end);
    if (dataStart > position) {
      if (lseek(inTo, static_cast<off_t>(dataStart - position), SEEK_CUR) < 0) return std::nullopt;
      position = dataStart;
      continue;
    }
    off_t hole = lseek(inFrom, static_cast<off_t>(position), SEEK_HOLE);
    std::uint64_t dataEnd = hole > 0 ? std::min(static_cast<std::uint64_t>(hole), end) : end;
    if (dataEnd <= position) dataEnd = end;
    std::uint64_t wanted = dataEnd - position;
    std::optional<std::uint64_t> copied = CopyRange(inFrom, position, wanted, inTo, inMethod);
    if (!copied) return std::nullopt;
    position += *copied;
    if (*copied < wanted) break;
  }
  // A trailing hole: the destination's size follows its position.
  off_t reached = lseek(inTo, 0, SEEK_CUR);
  struct stat to;
  if (reached < 0 || fstat(inTo, &to) != 0) return std::nullopt;
  if (to.st_size < reached && ftruncate(inTo, reached) != 0) return std::nullopt;
  return position - inOffset;
}

}  // namespace

std::optional<std::uint64_t> CopyBytes(int inFrom, std::optional<std::uint64_t> inOffset,
                                       std::uint64_t inLength, int inTo, CopyMethod inMethod) {
  if (!CanSkipHoles(inFrom, inTo)) return CopyRange(inFrom, inOffset, inLength, inTo, inMethod);
  off_t start = inOffset ? static_cast<off_t>(*inOffset) : lseek(inFrom, 0, SEEK_CUR);
  if (start < 0) return CopyRange(inFrom, inOffset, inLength, inTo, inMethod);
  std::optional<std::uint64_t> copied =
      CopySparse(inFrom, static_cast<std::uint64_t>(start), inLength, inTo, inMethod);
  if (copied && !inOffset) lseek(inFrom, start + static_cast<off_t>(*copied), SEEK_SET);
  return copied;
}

}  // namespace veltomark_pkl
