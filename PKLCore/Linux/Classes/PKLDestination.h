// Where a launch unpacks the payload and runs its program from, of two kinds: the
// run's own working folder (PKLWorkingFolder.h), or a kept entry of the user's cache
// (PKLKeptEntry.h), either made by this launch or found in place, which is complete:
// nothing is unpacked into it. Each owns its folder's descriptor, the lock the
// started program inherits and its removal. Main thread.
#pragma once

#include <memory>
#include <string>

#include "PKLCore/Linux/Classes/PKLTrustStep.h"
#include "PKLPlatform/Bundle/PKLBundleRequirements.h"
#include "PKLStandard/Common/CResult.h"

namespace veltomark_pkl {

class PKLBundle;

class PKLDestination {
 public:
  virtual ~PKLDestination() = default;

  // The folder that holds (or is to hold) Info/ and Data/.
  virtual const std::string& path() const = 0;
  // The descriptor holding the folder's lock, for the program to inherit; close-on-exec.
  virtual int lockDescriptor() const = 0;
  // Whether the payload is there already (a kept entry found in place).
  virtual bool isComplete() const = 0;
  // Whether the unpacking is to leave no write bits (a kept entry being made).
  virtual bool isReadOnly() const = 0;

  // After a whole unpacking: a kept entry being made is stamped and put in place (or,
  // when it cannot be, says so and the launch runs from where it unpacked).
  virtual void finishUnpacking() {}
  // Just before the program starts, and once it has ended: a kept entry's files are
  // put on disk meanwhile when the system has had time to write them back.
  virtual void programStarts() {}
  virtual void programEnded() {}
  // Removes what the run made, unless what the program left running still uses it;
  // says in a line what it could not remove. A kept entry stays, and the cache is
  // swept after a run that used it. Once, last.
  virtual void cleanUp() = 0;
};

// The destination of a launch of inBundle: a kept entry when the bundle asks to keep
// its payload and a cache folder allows it (each reason it does not is a line on the
// error stream), else a new working folder in the first temporary place with the room
// inNeeds records. Failures: noRoom (no place has the room; nothing is made) and
// noWorkingFolder.
CResult<std::unique_ptr<PKLDestination>> PKLOpenDestination(const PKLBundle& inBundle,
                                                            const PKLTrustFindings& inTrust,
                                                            const PKLBundleRequirements& inNeeds);

}  // namespace veltomark_pkl
