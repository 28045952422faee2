// A hidden folder made with a unique name and removed, with everything in it, when
// the object goes. pklpack builds bundles and unpacks archives in such folders, so
// that a failed command leaves nothing behind. Removal never changes a file's mode:
// the stage may hold hard links to the user's own files.
//
// The folders follow the launcher's working-folder protocol (PKLWorkingFolder): each
// is locked (flock) while its pklpack lives, and made under a sweep lock in its
// parent that first removes the folders of the same kind that nobody holds (left by
// a pklpack that was killed), never one that another pklpack is still using.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "PKLStandard/Common/CFailure.h"
#include "PKLStandard/Common/CNonCopyable.h"

namespace veltomark_pkl {

class PKLWorkingFolder;

class PKLPackScratchFolder : CNonCopyable {
 public:
  PKLPackScratchFolder();
  ~PKLPackScratchFolder();

  // Sweeps inParent's abandoned inPrefix.XXXXXX folders, then makes a new one with
  // mode 0700 and locks it; the failure ("cannot create a folder in <inParent>: ..." or
  // "cannot lock <the folder>") when that cannot be done.
  std::optional<CFailure> Make(const std::string& inParent, const std::string& inPrefix);

  // The user's temporary directory: $TMPDIR when it is absolute, else /tmp.
  static std::string TemporaryDirectory();

  const std::string& path() const;
  std::string operator/(const std::string& inName) const { return path() + "/" + inName; }

 private:
  std::unique_ptr<PKLWorkingFolder> m_Folder;
};

}  // namespace veltomark_pkl
