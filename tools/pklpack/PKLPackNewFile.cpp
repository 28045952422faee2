/*
 * Creates one new file from another, with the opening, cleanup and error messages shared in one
 * helper and the byte work passed in as a function. The plain copy and the container encoding
 * differ in that function and in whether a mode is forced.
 */
#include "tools/pklpack/PKLPackNewFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "PKLStandard/Linux/archive/CContainerCodec.h"
#include "PKLStandard/Linux/io/CByteCopy.h"
#include "PKLStandard/Linux/io/CUniqueFd.h"
#include "tools/pklpack/PKLPackSystemError.h"

namespace veltomark_pkl {

namespace {

// inWrite fills the new file inDestination from inSource; inMode, when given, is set
// as it stands (else 0644 less the umask applies).
bool WriteNewFile(const std::string& inSource, const std::string& inDestination,
                  std::optional<mode_t> inMode, bool (*inWrite)(int, int), std::string& outError) {
  CUniqueFd from(open(inSource.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!from.IsValid()) {
    outError = PKLPackErrnoMessage(inSource);
    return false;
  }
  CUniqueFd to(
      open(inDestination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!to.IsValid()) {
    outError = PKLPackErrnoMessage("cannot create " + inDestination);
    return false;
  }
  // fchmod sets the exact mode, which the umask would have reduced in open. The close is checked
  // as well, because some file systems report a failed write that late.
  if (inWrite(from.Get(), to.Get()) && (!inMode || fchmod(to.Get(), *inMode) == 0) &&
      close(to.Release()) == 0)
    return true;
  outError = PKLPackErrnoMessage("cannot write " + inDestination);
  // Reached just when this call created the file, so a file that was there before is not removed.
  // The message is built first, while errno still belongs to the failure.
  unlink(inDestination.c_str());
  return false;
}

// Success is having a result at all; the number of bytes copied is not checked against a size.
bool CopyAll(int inFrom, int inTo) {
  return CopyBytes(inFrom, std::nullopt, COPY_TO_END, inTo).has_value();
}

}  // namespace

bool PKLPackCopyFile(const std::string& inSource, const std::string& inDestination, mode_t inMode,
                     std::string& outError) {
  return WriteNewFile(inSource, inDestination, inMode, CopyAll, outError);
}

bool PKLPackEncodeContainer(const std::string& inSource, const std::string& inContainer,
                            std::string& outError) {
  return WriteNewFile(inSource, inContainer, std::nullopt, EncodeContainer, outError);
}

}  // namespace veltomark_pkl
