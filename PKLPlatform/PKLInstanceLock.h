// The single-instance guard: a lock file U/<hex of the identifier>.lock held with
// flock for as long as the object lives. The descriptor is close-on-exec, so started
// programs do not inherit it, and the kernel drops the lock when the process dies.
// Identifiers are compared byte for byte (the hex form is exact and file-name safe).
#pragma once

#include <memory>
#include <string>

namespace veltomark_pkl {

class PKLInstanceLock {
 public:
  enum class Outcome { acquired, heldElsewhere, failed };

  // "<hex>.lock" for the identifier's bytes.
  static std::string fileNameForIdentifier(const std::string& inIdentifier);

  // Takes the lock without waiting. Null unless outOutcome is acquired; for failed,
  // outReason says why.
  static std::unique_ptr<PKLInstanceLock> tryAcquire(const std::string& inUserTemp,
                                                     const std::string& inIdentifier,
                                                     Outcome& outOutcome, std::string& outReason);

  ~PKLInstanceLock();
  PKLInstanceLock(const PKLInstanceLock&) = delete;
  PKLInstanceLock& operator=(const PKLInstanceLock&) = delete;

 private:
  explicit PKLInstanceLock(int inFd) : m_Fd(inFd) {}
  int m_Fd;
};

}  // namespace veltomark_pkl
