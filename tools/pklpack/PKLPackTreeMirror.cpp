/*
 * Sets up the options for a tree copy and runs the library's CopyTreeAt with them, turning the
 * failure it records into a CFailure with a message. The options travel through the caller, which
 * can change them between the two calls.
 */
#include "tools/pklpack/PKLPackTreeMirror.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veltomark_pkl {

CTreeCopyOptions PKLPackMirrorOptions(bool inHardLinks) {
  CTreeCopyOptions options;
  options.hardLinks = inHardLinks;
  options.extendedAttributes = true;
  options.setIdBits = true;
  options.attributesMustHold = true;
  return options;
}

std::optional<CFailure> PKLPackMirrorTree(const std::string& inSource,
                                          const std::string& inDestination,
                                          const CTreeCopyOptions& inOptions) {
  // CopyTreeAt fills this in; it is read only when the copy did not succeed.
  CTreeCopyFailure failure;
  // The top may be given through a link, as on any command line; nothing below it is
  // followed.
  if (CopyTreeAt(AT_FDCWD, inSource, AT_FDCWD, inDestination, inOptions, failure, true))
    return std::nullopt;
  if (failure.specialFile)
    return CFailure(CFailureKind::badInput, 0, failure.path, "not a file, folder or symbolic link");
  // A failure at /a/b reads "copy of /a/b" on the destination's side, plain "/a/b" on the
  // source's.
  return CFailure(CFailureKind::system, failure.error,
                  (failure.atDestination ? "copy of " : "") + failure.path);
}

}  // namespace veltomark_pkl
