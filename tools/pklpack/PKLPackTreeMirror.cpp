#include "tools/pklpack/PKLPackTreeMirror.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "PKLStandard/Linux/io/CByteCopy.h"
#include "PKLStandard/Linux/io/CUniqueFd.h"
#include "tools/pklpack/PKLPackSystemError.h"

namespace veltomark_pkl {

CTreeCopyOptions PKLPackMirrorOptions(bool inHardLinks) {
  CTreeCopyOptions options;
  options.hardLinks = inHardLinks;
  options.extendedAttributes = true;
  options.setIdBits = true;
  options.attributesMustHold = true;
  return options;
}

bool PKLPackMirrorTree(const std::string& inSource, const std::string& inDestination,
                       const CTreeCopyOptions& inOptions, std::string& outError) {
  CTreeCopyFailure failure;
  // The top may be given through a link, as on any command line; nothing below it is
  // followed.
  if (CopyTreeAt(AT_FDCWD, inSource, AT_FDCWD, inDestination, inOptions, failure, true))
    return true;
  if (failure.specialFile)
    outError = failure.path + ": not a file, folder or symbolic link";
  else
    outError = (failure.atDestination ? "copy of " : "") + failure.path + ": " +
               std::strerror(failure.error);
  return false;
}

bool PKLPackCopyFile(const std::string& inSource, const std::string& inDestination, mode_t inMode,
                     std::string& outError) {
  CUniqueFd source(open(inSource.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!source.IsValid()) {
    outError = PKLPackErrnoMessage(inSource);
    return false;
  }
  CUniqueFd destination(
      open(inDestination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!destination.IsValid()) {
    outError = PKLPackErrnoMessage(inDestination);
    return false;
  }
  if (!CopyBytes(source.Get(), std::nullopt, COPY_TO_END, destination.Get())) {
    outError = PKLPackErrnoMessage("cannot copy " + inSource);
    return false;
  }
  if (fchmod(destination.Get(), inMode) != 0) {
    outError = PKLPackErrnoMessage(inDestination);
    return false;
  }
  return true;
}

}  // namespace veltomark_pkl
