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

#include "PKLStandard/Linux/CPKLUtil.h"
#include "PKLStandard/Linux/io/CByteCopy.h"
#include "PKLStandard/Linux/io/CUniqueFd.h"

namespace veltomark_pkl {

namespace {

constexpr std::uint64_t BLOCK = CONTAINER_BLOCK_LENGTH;

CUniqueFd OpenForReading(const std::string& inPath) {
  return CUniqueFd(open(inPath.c_str(), O_RDONLY | O_CLOEXEC));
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

// Reads up to one block from the current position, fewer only at the end.
std::size_t ReadHead(int inFd, std::array<char, BLOCK>& outHead) {
  std::size_t done = 0;
  while (done < outHead.size()) {
    ssize_t got = read(inFd, outHead.data() + done, outHead.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

void WriteAll(int inFd, const char* inData, std::size_t inLength) {
  while (inLength > 0) {
    ssize_t put = write(inFd, inData, inLength);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    inData += put;
    inLength -= static_cast<std::size_t>(put);
  }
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
  if (!CopyBytes(in.Get(), std::nullopt, COPY_TO_END, out.Get())) {
    unlink(inDestination.c_str());
    return;
  }
  fchmod(out.Get(), info.st_mode & 0777);
}

}  // namespace

void CPKLUtil::Fake(const std::string& inSource, const std::string& inDestination) {
  CUniqueFd in = OpenForReading(inSource);
  CUniqueFd out = CreateDestination(inDestination, in);
  if (!in.IsValid() || !out.IsValid()) return;

  // The source's position follows the reads: after a whole block it stands at the
  // block length, after a shorter file at its end, where the rest is empty.
  std::array<char, BLOCK> head;
  std::size_t headLength = ReadHead(in.Get(), head);
  if (!CopyBytes(in.Get(), std::nullopt, COPY_TO_END, out.Get(), CopyMethod::BUFFERED)) return;
  WriteAll(out.Get(), head.data(), headLength);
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
  if (!CopyBytes(in.Get(), size - BLOCK, BLOCK, out.Get(), CopyMethod::BUFFERED)) return;
  CopyBytes(in.Get(), 0, size - BLOCK, out.Get(), CopyMethod::BUFFERED);
}

}  // namespace veltomark_pkl
