// The single-instance guard: the lock file U/<hex of the identifier>.lock, held for
// as long as the object lives and, through the descriptor the launcher hands to the
// program it starts, for as long as that program and anything it left running live.
// The kernel drops it when the last holder dies, and the file goes with it.
// Identifiers are compared byte for byte (the hex form is exact and safe as a file
// name).
#pragma once

#include <memory>
#include <string>

#include "PKLPlatform/Places/PKLLockFile.h"

namespace veltomark_pkl {

class PKLInstanceLock {
 public:
  using Outcome = PKLLockFile::Outcome;

  // "<hex>.lock" for the identifier's bytes.
  static std::string fileNameForIdentifier(const std::string& inIdentifier);

  // Takes the lock without waiting. Null unless outOutcome is acquired; for failed,
  // outFailure says why.
  static std::unique_ptr<PKLInstanceLock> tryAcquire(const PKLFolderPlace& inUserTemp,
                                                     const std::string& inIdentifier,
                                                     Outcome& outOutcome, CFailure& outFailure);

  // The descriptor that holds the lock (close-on-exec): for PKLTask::inheritDescriptor.
  int descriptor() const { return m_Lock->descriptor(); }

 private:
  explicit PKLInstanceLock(std::unique_ptr<PKLLockFile> inLock) : m_Lock(std::move(inLock)) {}
  std::unique_ptr<PKLLockFile> m_Lock;
};

}  // namespace veltomark_pkl
