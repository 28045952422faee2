#include "PKLCore/Linux/Classes/PKLInstanceStep.h"

#include "PKLCore/Linux/Classes/PKLLaunchReport.h"
#include "PKLPlatform/Bundle/PKLBundle.h"
#include "PKLPlatform/Places/PKLTemporaryDirectory.h"

namespace veltomark_pkl {

CResult<std::unique_ptr<PKLInstanceLock>> PKLTakeInstanceLock(const PKLBundle& inBundle) {
  std::unique_ptr<PKLInstanceLock> none;
  const std::optional<std::string> identifier = inBundle.bundleIdentifier();
  if (!identifier) return none;
  const CResult<PKLFolderPlace> userTemp =
      PKLUserTemporaryDirectory(PKLTemporaryEnvironment::current());
  if (!userTemp) return none;
  PKLInstanceLock::Outcome outcome;
  CFailure failure;
  std::unique_ptr<PKLInstanceLock> lock =
      PKLInstanceLock::tryAcquire(*userTemp, *identifier, outcome, failure);
  if (outcome == PKLInstanceLock::Outcome::heldElsewhere)
    return CFailure(CFailureKind::otherInstance, 0, *identifier);
  if (outcome == PKLInstanceLock::Outcome::failed)
    PKLLaunchReport("cannot take the instance lock, going on without it: " + failure.Line());
  return lock;
}

}  // namespace veltomark_pkl
