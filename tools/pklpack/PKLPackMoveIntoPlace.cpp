/*
 * Puts a finished bundle at its final path by rename, using the atomic flags of renameat2 where
 * the file system has them and plain renames where it does not.
 */
#include "tools/pklpack/PKLPackMoveIntoPlace.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

#include "PKLStandard/Linux/io/CPath.h"
#include "tools/pklpack/PKLPackFailure.h"

namespace veltomark_pkl {

std::optional<CFailure> PKLPackMoveIntoPlace(const std::string& inBuilt,
                                             const std::string& inBundle, bool inReplace,
                                             const PKLPackScratchFolder& inStage) {
  const std::string moving = "cannot move the bundle to " + inBundle;
  if (!inReplace) {
    if (renameat2(AT_FDCWD, inBuilt.c_str(), AT_FDCWD, inBundle.c_str(), RENAME_NOREPLACE) == 0)
      return std::nullopt;
    // EINVAL: a file system without RENAME_NOREPLACE.
    if (errno != EEXIST && errno != EINVAL) return CFailure(CFailureKind::system, errno, moving);
    if (errno == EEXIST || PKLEntryExists(inBundle))
      return PKLPackBadInput(inBundle + " exists; use --force to replace it");
    // A plain rename could itself replace an existing file or empty folder, which is why the entry
    // was looked up first.
    if (rename(inBuilt.c_str(), inBundle.c_str()) != 0)
      return CFailure(CFailureKind::system, errno, moving);
    return std::nullopt;
  }
  // After the exchange the old bundle sits at inBuilt.
  if (renameat2(AT_FDCWD, inBuilt.c_str(), AT_FDCWD, inBundle.c_str(), RENAME_EXCHANGE) == 0)
    return std::nullopt;
  // Nothing to exchange with, so this becomes a plain move; the call passes false and cannot
  // recurse again.
  if (errno == ENOENT) return PKLPackMoveIntoPlace(inBuilt, inBundle, false, inStage);
  const std::string old = inStage / "old";
  if (rename(inBundle.c_str(), old.c_str()) != 0)
    return CFailure(CFailureKind::system, errno, "cannot move the old " + inBundle + " away");
  if (rename(inBuilt.c_str(), inBundle.c_str()) != 0) {
    // Built before the rename back, which could change errno.
    CFailure failure(CFailureKind::system, errno, moving);
    rename(old.c_str(), inBundle.c_str());
    return failure;
  }
  return std::nullopt;
}

}  // namespace veltomark_pkl
