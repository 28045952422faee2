#include "PKLStandard/Linux/crypto/CFileDigest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "PKLStandard/Linux/CPKLUtil.h"
#include "PKLStandard/Linux/io/CUniqueFd.h"

namespace veltomark_pkl {

namespace {

constexpr std::size_t kBuffer = 1 << 20;

// A read buffer no larger than the source needs: a launch hashes two small containers,
// and zeroing and faulting in a whole megabyte for each costs more than hashing them.
std::vector<char> BufferFor(std::uint64_t inLength) {
  // A source of 3000 bytes gets a 3000-byte buffer, one of 5 MiB gets 1 MiB. HashRange asks for no
  // more than the range or kBuffer, whichever is less, so this is enough for any range within
  // inLength.
  return std::vector<char>(static_cast<std::size_t>(std::min<std::uint64_t>(inLength, kBuffer)));
}

// Adds the bytes of inArchive from inOffset to inEnd to ioHash; the failure when a read
// fails or the source ends first.
std::optional<CFailure> HashRange(const CByteSource& inArchive, std::uint64_t inOffset,
                                  std::uint64_t inEnd, std::vector<char>& ioBuffer,
                                  CSha256& ioHash) {
  for (std::uint64_t offset = inOffset; offset < inEnd;) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(inEnd - offset, kBuffer));
    ssize_t got = inArchive.ReadAt(ioBuffer.data(), want, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return CFailure(CFailureKind::system, errno, "");
    if (got == 0) return CFailure(CFailureKind::system, EIO, "", "ends before its length");
    ioHash.Update(ioBuffer.data(), static_cast<std::size_t>(got));
    offset += static_cast<std::uint64_t>(got);
  }
  return std::nullopt;
}

}  // namespace

CResult<CSha256Digest> CSha256OfDescriptor(int inFd) {
  // Sized for the file as it is now (one byte more, to see its end in the first read);
  // a file that grows meanwhile is read on in pieces of that size.
  struct stat info;
  const std::uint64_t size =
      fstat(inFd, &info) == 0 && info.st_size >= 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  std::vector<char> buffer = BufferFor(std::max<std::uint64_t>(size + 1, 4096));
  CSha256 hash;
  for (off_t offset = 0;;) {
    ssize_t got = pread(inFd, buffer.data(), buffer.size(), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return CFailure(CFailureKind::system, errno, "");
    if (got == 0) break;
    hash.Update(buffer.data(), static_cast<std::size_t>(got));
    offset += got;
  }
  return hash.Finish();
}

CResult<CSha256Digest> CSha256OfSource(const CByteSource& inSource) {
  std::vector<char> buffer = BufferFor(inSource.Length());
  CSha256 hash;
  if (auto failure = HashRange(inSource, 0, inSource.Length(), buffer, hash)) return *failure;
  return hash.Finish();
}

CResult<CSha256Digest> CSha256OfContainer(const CByteSource& inArchive) {
  const std::uint64_t length = inArchive.Length();
  const std::uint64_t head = length > CONTAINER_BLOCK_LENGTH ? CONTAINER_BLOCK_LENGTH : 0;
  std::vector<char> buffer = BufferFor(length);
  CSha256 hash;
  if (auto failure = HashRange(inArchive, head, length, buffer, hash)) return *failure;
  if (auto failure = HashRange(inArchive, 0, head, buffer, hash)) return *failure;
  return hash.Finish();
}

CResult<CSha256Digest> CSha256OfFile(const std::string& inPath) {
  CUniqueFd fd(open(inPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
  struct stat info;
  if (!fd.IsValid() || fstat(fd.Get(), &info) != 0)
    return CFailure(CFailureKind::system, errno, inPath);
  if (!S_ISREG(info.st_mode))
    return CFailure(CFailureKind::system, ENODEV, inPath, "not a regular file");
  CResult<CSha256Digest> digest = CSha256OfDescriptor(fd.Get());
  if (!digest) return CFailure(CFailureKind::system, digest.failure().error, inPath);
  return digest;
}

}  // namespace veltomark_pkl
