/*
 * Opens, reads and writes single bundle files, reporting failures with an error number and the
 * path. Kind and size are checked on the open descriptor, so replacing the file at the path
 * afterwards does not affect what is read. PKLReadBundleText opens through PKLOpenBundleFile and
 * relies on its checks.
 */
#include "PKLPlatform/Bundle/PKLBundleFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "PKLStandard/Linux/io/CNewFile.h"

namespace veltomark_pkl {

CResult<PKLBundleFileRange> PKLOpenBundleFile(const std::string& inPath, PKLBundleLink inLink) {
  // O_NONBLOCK lets the open of a fifo without a writer return, so that the S_ISREG test can
  // refuse it. O_NOCTTY keeps a terminal from becoming the controlling one.
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  if (inLink == PKLBundleLink::refused) flags |= O_NOFOLLOW;
  CUniqueFd fd(open(inPath.c_str(), flags));
  struct stat st;
  if (!fd.IsValid() || fstat(fd.Get(), &st) != 0) {
    // Saved at once, since building the failure's strings could change errno.
    const int error = errno;
    return CFailure(CFailureKind::system, error, inPath,
                    error == ELOOP && inLink == PKLBundleLink::refused
                        ? "a symbolic link, which is not followed"
                        : "");
  }
  if (!S_ISREG(st.st_mode))
    return CFailure(CFailureKind::system, ENODEV, inPath, "not a regular file");
  PKLBundleFileRange file;
  file.fd = std::move(fd);
  file.length = static_cast<std::uint64_t>(st.st_size);
  return file;
}

CResult<std::string> PKLReadBundleText(const std::string& inPath, std::uint64_t inLimit) {
  CResult<PKLBundleFileRange> file = PKLOpenBundleFile(inPath, PKLBundleLink::refused);
  if (!file) return file.failure();
  const CFailure tooLarge(CFailureKind::system, EFBIG, inPath,
                          "larger than " + std::to_string(inLimit) + " bytes");
  if (file->length > inLimit) return tooLarge;
  // The size is only a hint: a file that grows while it is read still stops at the limit.
  std::string text;
  char buffer[16384];
  for (;;) {
    ssize_t got = read(file->fd.Get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return CFailure(CFailureKind::system, errno, inPath);
    if (got == 0) return text;
    // Tested before appending, so text never exceeds the limit; a file of exactly inLimit bytes is
    // accepted.
    if (text.size() + static_cast<std::size_t>(got) > inLimit) return tooLarge;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

std::optional<CFailure> PKLWriteNewBundleFile(const std::string& inPath, std::string_view inText,
                                              mode_t inMode) {
  if (WriteNewFile(inPath, inText, inMode)) return std::nullopt;
  return CFailure(CFailureKind::system, errno, inPath);
}

}  // namespace veltomark_pkl
