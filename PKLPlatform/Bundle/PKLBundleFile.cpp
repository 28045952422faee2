#include "PKLPlatform/Bundle/PKLBundleFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "PKLStandard/Linux/io/CNewFile.h"

namespace veltomark_pkl {

namespace {

std::string Reason(const std::string& inPath, int inError) {
  return inPath + ": " + std::strerror(inError);
}

}  // namespace

bool PKLOpenBundleFile(const std::string& inPath, PKLBundleLink inLink, PKLBundleFileRange& outFile,
                       std::string& outReason) {
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  if (inLink == PKLBundleLink::refused) flags |= O_NOFOLLOW;
  CUniqueFd fd(open(inPath.c_str(), flags));
  struct stat st;
  if (!fd.IsValid() || fstat(fd.Get(), &st) != 0) {
    int error = errno;
    outReason = error == ELOOP && inLink == PKLBundleLink::refused
                    ? inPath + ": a symbolic link, which is not followed"
                    : Reason(inPath, error);
    errno = error;
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    outReason = inPath + ": not a regular file";
    errno = ENODEV;
    return false;
  }
  outFile.fd = std::move(fd);
  outFile.offset = 0;
  outFile.length = static_cast<std::uint64_t>(st.st_size);
  return true;
}

std::optional<std::string> PKLReadBundleText(const std::string& inPath, std::uint64_t inLimit,
                                             std::string& outReason) {
  PKLBundleFileRange file;
  if (!PKLOpenBundleFile(inPath, PKLBundleLink::refused, file, outReason)) return std::nullopt;
  auto tooLarge = [&] {
    outReason = inPath + ": larger than " + std::to_string(inLimit) + " bytes";
    errno = EFBIG;
    return std::nullopt;
  };
  if (file.length > inLimit) return tooLarge();
  // The size is only a hint: a file that grows while it is read still stops at the limit.
  std::string text;
  char buffer[16384];
  for (;;) {
    ssize_t got = read(file.fd.Get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      int error = errno;
      outReason = Reason(inPath, error);
      errno = error;
      return std::nullopt;
    }
    if (got == 0) return text;
    if (text.size() + static_cast<std::size_t>(got) > inLimit) return tooLarge();
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

bool PKLWriteNewBundleFile(const std::string& inPath, std::string_view inText, mode_t inMode,
                           std::string& outError) {
  if (WriteNewFile(inPath, inText, inMode)) return true;
  outError = Reason(inPath, errno);
  return false;
}

}  // namespace veltomark_pkl
