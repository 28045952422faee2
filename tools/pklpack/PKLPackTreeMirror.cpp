#include "tools/pklpack/PKLPackTreeMirror.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

}  // namespace veltomark_pkl
