// A file written under a temporary name beside its final path and renamed over it
// only when Commit() is called, so that readers see the old content or all of the
// new (after a crash too, when the content is flushed). Without Commit() the
// temporary file is removed when the object goes. One thread at a time.
#pragma once

#include <sys/types.h>

#include <string>

#include "PKLStandard/Common/CNonCopyable.h"

namespace veltomark_pkl {

class CAtomicFile : CNonCopyable {
 public:
  enum class Durability {
    // The content reaches the disk (fsync) before the rename: a crash leaves the old
    // file or the whole new one.
    FLUSHED,
    // Only the rename: readers never see a partial file, but a crash soon after may
    // leave an empty or short one. For scratch files and files that are copied on.
    RENAME_ONLY,
  };

  // Creates the temporary file, a new hidden name in the same folder (never an
  // existing file or link), with inMode less the umask; with inKeepExistingMode a
  // regular file already at inPath passes its permission bits on instead. IsOpen()
  // tells whether that worked; errno says why not.
  explicit CAtomicFile(const std::string& inPath, mode_t inMode = 0666,
                       bool inKeepExistingMode = false);
  ~CAtomicFile();

  bool IsOpen() const { return m_Fd >= 0; }
  // The descriptor to write to; owned by this object.
  int Descriptor() const { return m_Fd; }
  // Flushes the content as asked, closes the file and renames it to its final path.
  // False on any failure, with errno kept, and the temporary file removed.
  bool Commit(Durability inDurability = Durability::FLUSHED);

  // The same replacement for a symbolic link: a link to inTarget made under a new hidden
  // name beside inPath and renamed over it. False, with errno kept, when it cannot be
  // made or renamed; nothing is then left beside inPath.
  static bool ReplaceWithLink(const std::string& inPath, const std::string& inTarget);

 private:
  void Discard();

  std::string m_Path;
  std::string m_TempPath;
  int m_Fd = -1;
};

}  // namespace veltomark_pkl
