#include "PKLStandard/Linux/crypto/CFileDigest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "PKLStandard/Linux/io/CUniqueFd.h"

namespace veltomark_pkl {

std::optional<CSha256Digest> CSha256OfDescriptor(int inFd, std::string& outReason) {
  std::vector<char> buffer(1 << 20);
  CSha256 hash;
  for (off_t offset = 0;;) {
    ssize_t got = pread(inFd, buffer.data(), buffer.size(), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      outReason = std::strerror(errno);
      return std::nullopt;
    }
    if (got == 0) break;
    hash.Update(buffer.data(), static_cast<std::size_t>(got));
    offset += got;
  }
  return hash.Finish();
}

std::optional<CSha256Digest> CSha256OfFile(const std::string& inPath, std::string& outReason) {
  CUniqueFd fd(open(inPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
  struct stat info;
  if (!fd.IsValid() || fstat(fd.Get(), &info) != 0) {
    outReason = inPath + ": " + std::strerror(errno);
    return std::nullopt;
  }
  if (!S_ISREG(info.st_mode)) {
    outReason = inPath + ": not a regular file";
    return std::nullopt;
  }
  std::optional<CSha256Digest> digest = CSha256OfDescriptor(fd.Get(), outReason);
  if (!digest) outReason = inPath + ": " + outReason;
  return digest;
}

}  // namespace veltomark_pkl
