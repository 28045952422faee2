#include "PKLPlatform/Bundle/PKLBundleFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "PKLStandard/Linux/io/CNewFile.h"

namespace veltomark_pkl {

namespace {

bool OpenBundleFile(const std::string& inPath, PKLBundleLink inLink, PKLBundleFileRange& outFile,
                    CFailure& outFailure) {
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  if (inLink == PKLBundleLink::refused) flags |= O_NOFOLLOW;
  CUniqueFd fd(open(inPath.c_str(), flags));
  struct stat st;
  if (!fd.IsValid() || fstat(fd.Get(), &st) != 0) {
    const int error = errno;
    outFailure = CFailure(CFailureKind::system, error, inPath,
                          error == ELOOP && inLink == PKLBundleLink::refused
                              ? "a symbolic link, which is not followed"
                              : "");
    errno = error;
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    outFailure = CFailure(CFailureKind::system, ENODEV, inPath, "not a regular file");
    errno = ENODEV;
    return false;
  }
  outFile.fd = std::move(fd);
  outFile.offset = 0;
  outFile.length = static_cast<std::uint64_t>(st.st_size);
  return true;
}

}  // namespace

bool PKLOpenBundleFile(const std::string& inPath, PKLBundleLink inLink, PKLBundleFileRange& outFile,
                       std::string& outReason) {
  CFailure failure;
  if (OpenBundleFile(inPath, inLink, outFile, failure)) return true;
  outReason = failure.Line();
  return false;
}

std::optional<std::string> PKLReadBundleText(const std::string& inPath, std::uint64_t inLimit,
                                             CFailure& outFailure) {
  PKLBundleFileRange file;
  if (!OpenBundleFile(inPath, PKLBundleLink::refused, file, outFailure)) return std::nullopt;
  auto tooLarge = [&] {
    outFailure = CFailure(CFailureKind::system, EFBIG, inPath,
                          "larger than " + std::to_string(inLimit) + " bytes");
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
      const int error = errno;
      outFailure = CFailure(CFailureKind::system, error, inPath);
      errno = error;
      return std::nullopt;
    }
    if (got == 0) return text;
    if (text.size() + static_cast<std::size_t>(got) > inLimit) return tooLarge();
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

std::optional<std::string> PKLReadBundleText(const std::string& inPath, std::uint64_t inLimit,
                                             std::string& outReason) {
  CFailure failure;
  std::optional<std::string> text = PKLReadBundleText(inPath, inLimit, failure);
  if (!text) outReason = failure.Line();
  return text;
}

bool PKLWriteNewBundleFile(const std::string& inPath, std::string_view inText, mode_t inMode,
                           std::string& outError) {
  if (WriteNewFile(inPath, inText, inMode)) return true;
  outError = CFailure(CFailureKind::system, errno, inPath).Line();
  return false;
}

}  // namespace veltomark_pkl
