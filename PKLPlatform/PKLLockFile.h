// An exclusive flock on a lock file that exists only while someone holds it: the
// holder removes the file when it lets go, and a taker that finds it has locked a
// file already removed (or replaced) starts again, so two processes never both
// believe they hold it. The descriptor is close-on-exec; a started program that is
// handed a copy shares the lock, which then lasts until the last holder lets go.
// One thread uses an object.
#pragma once

#include <memory>
#include <string>

namespace veltomark_pkl {

class PKLLockFile {
 public:
  enum class Outcome { acquired, heldElsewhere, failed };

  // With inWait, waits for the holder; without, gives heldElsewhere at once. Null
  // unless the outcome is acquired; for failed, outReason says why.
  static std::unique_ptr<PKLLockFile> acquire(const std::string& inPath, bool inWait,
                                              Outcome& outOutcome, std::string& outReason);

  // Lets go of the lock; removes the file unless another process (one handed the
  // descriptor) still holds the lock.
  ~PKLLockFile();

  // The descriptor that holds the lock.
  int descriptor() const { return m_Fd; }
  PKLLockFile(const PKLLockFile&) = delete;
  PKLLockFile& operator=(const PKLLockFile&) = delete;

 private:
  PKLLockFile(std::string inPath, int inFd) : m_Path(std::move(inPath)), m_Fd(inFd) {}

  std::string m_Path;
  int m_Fd;
};

}  // namespace veltomark_pkl
