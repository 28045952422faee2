// An exclusive flock on a lock file that exists only while someone holds it: the
// holder removes the file when it lets go, and a taker that finds it has locked a
// file already removed (or replaced) starts again, so two processes never both
// believe they hold it. The file lives in a checked folder and is reached only
// through the folder's descriptor; it is made O_EXCL | O_NOFOLLOW. The descriptor is close-on-exec;
// a started program that is handed a copy shares the lock, which then lasts until the last holder
// lets go. One thread uses an object.
#pragma once

#include <memory>
#include <string>

#include "PKLPlatform/Places/PKLFolderPlace.h"
#include "PKLStandard/Common/CFailure.h"
#include "PKLStandard/Linux/io/CUniqueFd.h"

namespace veltomark_pkl {

class PKLLockFile {
 public:
  enum class Outcome { acquired, heldElsewhere, failed };

  // With inWait, waits for the holder; without, gives heldElsewhere at once. Null
  // unless the outcome is acquired; for failed (and heldElsewhere), outFailure says why
  // (context: the lock file).
  static std::unique_ptr<PKLLockFile> acquire(const PKLFolderPlace& inFolder,
                                              const std::string& inName, bool inWait,
                                              Outcome& outOutcome, CFailure& outFailure);

  // Lets go of the lock; removes the file unless another process (one handed the
  // descriptor) still holds the lock.
  ~PKLLockFile();

  // The descriptor that holds the lock.
  int descriptor() const { return m_Fd.Get(); }
  PKLLockFile(const PKLLockFile&) = delete;
  PKLLockFile& operator=(const PKLLockFile&) = delete;

 private:
  PKLLockFile(CUniqueFd inFolderFd, std::string inName, CUniqueFd inFd)
      : m_FolderFd(std::move(inFolderFd)), m_Name(std::move(inName)), m_Fd(std::move(inFd)) {}

  CUniqueFd m_FolderFd;  // a copy of the folder's descriptor
  std::string m_Name;
  CUniqueFd m_Fd;
};

}  // namespace veltomark_pkl
