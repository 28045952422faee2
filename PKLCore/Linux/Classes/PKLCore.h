// The launcher's application: the launch of one bundle as a sequence of steps, each of
// which takes what the earlier ones found and returns what it learned or a failure:
//   the policy's verdict (PKLTrustStep.h), then identity and instance lock
//   (PKLInstanceStep.h), before launching finishes;
//   policy's findings -> preflight (PKLPreflight.h) -> the menu entry's offer
//   (PKLMenuOfferStep.h) -> destination
//   (PKLDestination.h) -> unpack (PKLUnpackStep.h; nothing for a kept entry in place)
//   -> resolve (PKLResolveStep.h) -> start and wait (PKLStartStep.h) -> clean up
//   -> the alert for a program that failed at once (PKLFailureAlert.h).
// It alone turns a failure into an alert, a line and the exit status
// (PKLLaunchFailures.h). Main thread.
#pragma once

#include <memory>

#include "PKLCore/Linux/Classes/PKLMenuOfferStep.h"
#include "PKLCore/Linux/Classes/PKLStartStep.h"
#include "PKLCore/Linux/Classes/PKLTrustStep.h"
#include "PKLPlatform/Application/PKLApplication.h"
#include "PKLPlatform/Places/PKLInstanceLock.h"
#include "PKLPlatform/Process/PKLTask.h"
#include "PKLStandard/Common/CResult.h"

namespace veltomark_pkl {

class PKLBundle;
class PKLDestination;

class PKLCore : public PKLApplicationDelegate {
 public:
  // inBundle outlives the application.
  explicit PKLCore(const PKLBundle& inBundle, PKLMenuOfferContext inOffer = {})
      : m_Bundle(inBundle), m_Offer(std::move(inOffer)) {}

  void applicationWillFinishLaunching(PKLApplication& inApplication) override;
  void applicationDidFinishLaunching(PKLApplication& inApplication) override;
  // Lets go of the instance lock.
  void applicationWillTerminate(PKLApplication& inApplication) override;

 private:
  // The steps after the instance lock, in order; the failure told when one failed.
  CResult<PKLTaskStatus> launch(PKLApplication& inApplication);
  // Unpack, resolve, start and wait, from a destination already open.
  CResult<PKLProgramEnd> runFrom(PKLApplication& inApplication, const PKLTrustFindings& inTrust,
                                 PKLDestination& inDestination);
  // The alert for a program that failed right after it started, when it is to be told.
  void tellEarlyFailure(PKLApplication& inApplication, const PKLProgramEnd& inEnd);
  // The failure's alert and line; told returns the failure.
  void tell(PKLApplication& inApplication, const CFailure& inFailure);
  CFailure told(PKLApplication& inApplication, const CFailure& inFailure);
  // The end of the run, with the status it earned.
  void end(PKLApplication& inApplication, CResult<PKLTaskStatus>& inEnded);

  const PKLBundle& m_Bundle;
  const PKLMenuOfferContext m_Offer;
  std::unique_ptr<PKLInstanceLock> m_InstanceLock;
};

}  // namespace veltomark_pkl
