/*
 * Appends whatever read delivers to one string until end of file; a path is opened first and
 * closed by its CUniqueFd.
 */
#include "PKLStandard/Linux/io/CReadWholeFile.h"

#include <fcntl.h>

#include <cerrno>

#include "PKLStandard/Linux/io/CUniqueFd.h"

namespace veltomark_pkl {

std::optional<std::string> ReadWholeFile(const std::string& inPath) {
  CUniqueFd fd(open(inPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd.IsValid()) return std::nullopt;
  return ReadWholeDescriptor(fd.Get());
}

std::optional<std::string> ReadWholeDescriptor(int inFd) {
  std::string text;
  char buffer[8192];
  for (;;) {
    ssize_t got = read(inFd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    // A zero count alone marks the end, so an empty file gives an empty string, not nullopt.
    if (got == 0) return text;
    text.append(buffer, static_cast<size_t>(got));
  }
}

}  // namespace veltomark_pkl
