/*
 * Creates a new file from a source file through one shared routine, which takes the step that
 * fills it as a function on two descriptors: a byte copy or the container encoding.
 */
#include "tools/pklpack/PKLPackNewFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "PKLStandard/Linux/archive/CContainerCodec.h"
#include "PKLStandard/Linux/io/CByteCopy.h"
#include "PKLStandard/Linux/io/CUniqueFd.h"

namespace veltomark_pkl {

namespace {

// inWrite fills the new file inDestination from inSource; inMode, when given, is set
// as it stands (else 0644 less the umask applies).
std::optional<CFailure> WriteNewFile(const std::string& inSource, const std::string& inDestination,
                                     std::optional<mode_t> inMode, bool (*inWrite)(int, int)) {
  CUniqueFd from(open(inSource.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!from.IsValid()) return CFailure(CFailureKind::system, errno, inSource);
  // O_EXCL also makes the unlink below right: the file it removes is one this call created.
  CUniqueFd to(
      open(inDestination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!to.IsValid()) return CFailure(CFailureKind::system, errno, "cannot create " + inDestination);
  // The mode is set after the open, so the umask does not touch it: 0755 stays 0755 under umask
  // 077. close is checked because a write error may show only there, and Release gives up the
  // descriptor so that it is not closed twice.
  if (inWrite(from.Get(), to.Get()) && (!inMode || fchmod(to.Get(), *inMode) == 0) &&
      close(to.Release()) == 0)
    return std::nullopt;
  // Takes errno before unlink can change it.
  CFailure failure(CFailureKind::system, errno, "cannot write " + inDestination);
  unlink(inDestination.c_str());
  return failure;
}

bool CopyAll(int inFrom, int inTo) {
  return CopyBytes(inFrom, std::nullopt, COPY_TO_END, inTo).has_value();
}

}  // namespace

std::optional<CFailure> PKLPackCopyFile(const std::string& inSource,
                                        const std::string& inDestination, mode_t inMode) {
  return WriteNewFile(inSource, inDestination, inMode, CopyAll);
}

std::optional<CFailure> PKLPackEncodeContainer(const std::string& inSource,
                                               const std::string& inContainer) {
  return WriteNewFile(inSource, inContainer, std::nullopt, EncodeContainer);
}

}  // namespace veltomark_pkl
