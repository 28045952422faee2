/*
 * Opens the source, creates the target exclusively, encodes from one descriptor to the other, and
 * deletes the target again if encoding or closing fails.
 */
#include "tools/pklpack/PKLPackContainerFile.h"

#include <fcntl.h>
#include <unistd.h>

#include "PKLStandard/Linux/archive/CContainerCodec.h"
#include "PKLStandard/Linux/io/CUniqueFd.h"
#include "tools/pklpack/PKLPackSystemError.h"

namespace veltomark_pkl {

bool PKLPackEncodeContainer(const std::string& inSource, const std::string& inContainer,
                            std::string& outError) {
  CUniqueFd from(open(inSource.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!from.IsValid()) {
    outError = PKLPackErrnoMessage(inSource);
    return false;
  }
  CUniqueFd to(
      open(inContainer.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!to.IsValid()) {
    outError = PKLPackErrnoMessage("cannot create " + inContainer);
    return false;
  }
  // The close is checked by hand because a late write error can show up there; Release keeps
  // CUniqueFd from closing the descriptor again.
  if (EncodeContainer(from.Get(), to.Get()) && close(to.Release()) == 0) return true;
  // The message is made before unlink, which could change errno.
  outError = PKLPackErrnoMessage("cannot write " + inContainer);
  unlink(inContainer.c_str());
  return false;
}

}  // namespace veltomark_pkl
