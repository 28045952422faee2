// The container encoding: for a file longer than one block the first block moves
// to the back. Both directions stream through CopyBytes, so any size works with
// bounded memory. They take its read/write loop: the one-block shift between
// source and destination offsets makes the kernel copy the slower one (see
// bench/container).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>

#include "PKLStandard/Linux/CPKLUtil.h"
#include "PKLStandard/Linux/archive/CContainerCodec.h"
#include "PKLStandard/Linux/io/CByteCopy.h"
#include "PKLStandard/Linux/io/CUniqueFd.h"
#include "PKLStandard/Linux/io/CWriteAll.h"

namespace veltomark_pkl {

namespace {

constexpr std::uint64_t BLOCK = CONTAINER_BLOCK_LENGTH;

CUniqueFd OpenForReading(const std::string& inPath) {
  return CUniqueFd(open(inPath.c_str(), O_RDONLY | O_CLOEXEC));
}

// Copies exactly inLength bytes at inOffset; a source that ends early is an error.
bool CopyExactly(int inFrom, std::uint64_t inOffset, std::uint64_t inLength, int inTo) {
  std::optional<std::uint64_t> copied =
      CopyBytes(inFrom, inOffset, inLength, inTo, CopyMethod::BUFFERED);
  if (copied && *copied != inLength) errno = EIO;
  return copied && *copied == inLength;
}

std::optional<std::uint64_t> SizeOf(int inFd) {
  struct stat info;
  if (fstat(inFd, &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

// Creates the destination, or empties the file there, ready for writing from offset
// 0. When the destination is the source itself (the same path, or a hard link to
// it), emptying it would destroy the source: it is left alone and no descriptor
// comes back.
CUniqueFd CreateDestination(const std::string& inPath, const CUniqueFd& inSource) {
  CUniqueFd out(open(inPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
  if (!out.IsValid()) return out;
  struct stat source, destination;
  if (fstat(out.Get(), &destination) != 0) return CUniqueFd();
  if (inSource.IsValid() && fstat(inSource.Get(), &source) == 0 &&
      source.st_dev == destination.st_dev && source.st_ino == destination.st_ino)
    return CUniqueFd();
  // Only a file that holds something is emptied: ext4 flushes a file truncated to
  // zero when it is closed, which would make every decode wait for the disk.
  if (destination.st_size > 0 && ftruncate(out.Get(), 0) != 0) return CUniqueFd();
  return out;
}

// A destination that could not be finished must not pass for a whole file: it goes,
// unless the path no longer names the file written (something else took its place).
void RemoveUnfinished(const std::string& inPath, const CUniqueFd& inWritten) {
  struct stat written, named;
  if (fstat(inWritten.Get(), &written) == 0 && lstat(inPath.c_str(), &named) == 0 &&
      written.st_dev == named.st_dev && written.st_ino == named.st_ino)
    unlink(inPath.c_str());
}

// The plain copy of a container of at most one block: content and permission bits
// of the file the source names (following a link), refusing an existing
// destination. A copy that fails part way leaves no destination.
void CopyNew(const std::string& inSource, const std::string& inDestination) {
  CUniqueFd in = OpenForReading(inSource);
  struct stat info;
  if (!in.IsValid() || fstat(in.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  CUniqueFd out(
      open(inDestination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 0777));
  if (!out.IsValid()) return;
  if (!CopyBytes(in.Get(), std::nullopt, COPY_TO_END, out.Get()) ||
      fchmod(out.Get(), info.st_mode & 0777) != 0)
    RemoveUnfinished(inDestination, out);
}

// The plain file of the container inSource (a regular file: its size places the
// moved block), written to inDestination at its current position; false with errno,
// a container shorter than its size says being EIO.
bool DecodeContainer(int inSource, int inDestination) {
  std::optional<std::uint64_t> size = SizeOf(inSource);
  if (!size) return false;
  if (*size <= BLOCK) return CopyExactly(inSource, 0, *size, inDestination);
  return CopyExactly(inSource, *size - BLOCK, BLOCK, inDestination) &&
         CopyExactly(inSource, 0, *size - BLOCK, inDestination);
}

}  // namespace

bool EncodeContainer(int inSource, int inDestination) {
  // Read from the source's position, which follows the reads: after a whole block it
  // stands at the block length, after a shorter file at its end, where the rest is
  // empty. The file size is not looked at.
  std::array<char, BLOCK> head;
  std::size_t headLength = 0;
  while (headLength < head.size()) {
    ssize_t got = read(inSource, head.data() + headLength, head.size() - headLength);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    headLength += static_cast<std::size_t>(got);
  }
  return CopyBytes(inSource, std::nullopt, COPY_TO_END, inDestination, CopyMethod::BUFFERED) &&
         WriteAll(inDestination, head.data(), headLength);
}

void CPKLUtil::Fake(const std::string& inSource, const std::string& inDestination) {
  CUniqueFd in = OpenForReading(inSource);
  CUniqueFd out = CreateDestination(inDestination, in);
  if (!in.IsValid() || !out.IsValid()) return;
  if (!EncodeContainer(in.Get(), out.Get())) RemoveUnfinished(inDestination, out);
}

void CPKLUtil::Unfake(const std::string& inSource, const std::string& inDestination) {
  struct stat info;
  std::uint64_t size =
      stat(inSource.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  if (size <= BLOCK) {
    CopyNew(inSource, inDestination);
    return;
  }
  CUniqueFd in = OpenForReading(inSource);
  CUniqueFd out = CreateDestination(inDestination, in);
  if (!in.IsValid() || !out.IsValid()) return;
  if (!DecodeContainer(in.Get(), out.Get())) RemoveUnfinished(inDestination, out);
}

}  // namespace veltomark_pkl
