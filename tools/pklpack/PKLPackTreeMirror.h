// Reproduces a folder tree elsewhere with the same names, modes, modification times,
// extended attributes and symbolic links, so that an archive of the copy equals an
// archive of the original. Files are hard-linked where the file system allows it
// (unless the options say otherwise), else copied (cloned where the file system can);
// the original is only read. Links are never followed. The walk is the library's one
// tree copy (CTreeCopy.h); this adds pklpack's messages.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "PKLStandard/Common/CFailure.h"
#include "PKLStandard/Linux/io/CTreeCopy.h"

namespace veltomark_pkl {

// Hard links suit a stage that is only read and then removed; a copy that stays (in
// the bundle) must not share its files with the original (hardLinks = false).
// skip: the scratch folder, when it lies inside the tree being mirrored.
CTreeCopyOptions PKLPackMirrorOptions(bool inHardLinks);

// inDestination must not exist; it is made as a copy of the folder inSource. The first
// failure, naming the offending path ("copy of P" on the destination's side; no errno for
// what is not a file, folder or symbolic link), stops it; what was made so far stays and
// the caller removes it with its scratch folder.
std::optional<CFailure> PKLPackMirrorTree(const std::string& inSource,
                                          const std::string& inDestination,
                                          const CTreeCopyOptions& inOptions);

}  // namespace veltomark_pkl
