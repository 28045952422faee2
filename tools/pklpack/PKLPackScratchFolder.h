// A hidden folder made with a unique name and removed, with everything in it, when
// the object goes. pklpack builds bundles and unpacks archives in such folders, so
// that a failed command leaves nothing behind. Removal never changes a file's mode:
// the stage may hold hard links to the user's own files.
//
// While the object lives it holds a lock (flock) on its folder. A pklpack that was
// killed leaves its folder unlocked; the next command that works in the same place
// removes such folders first (SweepAbandoned), never one that another pklpack is
// still using.
#pragma once

#include <string>

namespace veltomark_pkl {

class PKLPackScratchFolder {
 public:
  PKLPackScratchFolder() = default;
  ~PKLPackScratchFolder();
  PKLPackScratchFolder(const PKLPackScratchFolder&) = delete;
  PKLPackScratchFolder& operator=(const PKLPackScratchFolder&) = delete;

  // Makes inParent/inPrefix.XXXXXX with mode 0700 and locks it. False, with a
  // message, on failure.
  bool Make(const std::string& inParent, const std::string& inPrefix, std::string& outError);

  // Removes the folders inParent/inPrefix.XXXXXX of this user that nobody holds and
  // that are older than a few seconds (so that a folder whose maker has not locked it
  // yet is left alone). Reports nothing.
  static void SweepAbandoned(const std::string& inParent, const std::string& inPrefix);

  // The user's temporary directory: $TMPDIR when it is absolute, else /tmp.
  static std::string TemporaryDirectory();

  const std::string& path() const { return m_Path; }
  std::string operator/(const std::string& inName) const { return m_Path + "/" + inName; }

 private:
  std::string m_Path;
  int m_LockFd = -1;
};

}  // namespace veltomark_pkl
