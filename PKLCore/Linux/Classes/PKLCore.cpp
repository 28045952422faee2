#include "PKLCore/Linux/Classes/PKLCore.h"

#include <unistd.h>

#include "PKLCore/Linux/Classes/PKLDestination.h"
#include "PKLCore/Linux/Classes/PKLFailureAlert.h"
#include "PKLCore/Linux/Classes/PKLInstanceStep.h"
#include "PKLCore/Linux/Classes/PKLLaunchFailures.h"
#include "PKLCore/Linux/Classes/PKLLaunchReport.h"
#include "PKLCore/Linux/Classes/PKLPreflight.h"
#include "PKLCore/Linux/Classes/PKLResolveStep.h"
#include "PKLCore/Linux/Classes/PKLStartStep.h"
#include "PKLCore/Linux/Classes/PKLUnpackStep.h"
#include "PKLPlatform/Bundle/PKLBundle.h"
#include "PKLPlatform/Bundle/PKLDefaultStringsTables.h"
#include "PKLStandard/Common/CShownText.h"

namespace veltomark_pkl {

void PKLCore::applicationWillFinishLaunching(PKLApplication& inApplication) {
  // The instance lock is taken for an identifier the policy let through (the verdict is
  // made once; the launch asks for it again).
  CResult<PKLTrustFindings> trust = PKLCheckTrust(m_Bundle);
  if (!trust) {
    tell(inApplication, trust.failure());
    inApplication.terminate(PKLTellingOf(trust.failure(), m_Bundle).status);
    return;
  }
  CResult<std::unique_ptr<PKLInstanceLock>> lock = PKLTakeInstanceLock(m_Bundle);
  if (!lock) {
    tell(inApplication, lock.failure());
    inApplication.terminate(PKLTellingOf(lock.failure(), m_Bundle).status);
    return;
  }
  m_InstanceLock = std::move(*lock);
}

void PKLCore::applicationDidFinishLaunching(PKLApplication& inApplication) {
  CResult<PKLTaskStatus> ended = launch(inApplication);
  end(inApplication, ended);
}

CResult<PKLTaskStatus> PKLCore::launch(PKLApplication& inApplication) {
  // Nothing is made or unpacked before the policy and the preflight let the bundle through.
  CResult<PKLTrustFindings> digests = PKLCheckTrust(m_Bundle);
  if (!digests) return told(inApplication, digests.failure());
  const PKLBundleRequirements needs = PKLBundleRequirements::fromInfo(m_Bundle.infoDictionary());
  if (std::optional<CFailure> mismatch = PKLCheckSystem(needs))
    return told(inApplication, *mismatch);
  PKLOfferMenuEntry(inApplication, m_Bundle, m_Offer);
  CResult<std::unique_ptr<PKLDestination>> destination =
      PKLOpenDestination(m_Bundle, *digests, needs);
  if (!destination) return told(inApplication, destination.failure());
  CResult<PKLProgramEnd> ended = runFrom(inApplication, *digests, **destination);
  if (!ended) tell(inApplication, ended.failure());
  (*destination)->programEnded();
  (*destination)->cleanUp();
  if (!ended) return ended.failure();
  tellEarlyFailure(inApplication, *ended);
  return ended->status;
}

CResult<PKLProgramEnd> PKLCore::runFrom(PKLApplication& inApplication,
                                        const PKLTrustFindings& inTrust,
                                        PKLDestination& inDestination) {
  PKLSignalRelay& relay = inApplication.signalRelay();
  if (std::optional<CFailure> signal = PKLInterruption(relay)) return *signal;
  // A kept entry in place is complete: no window, no pause, nothing unpacked.
  if (!inDestination.isComplete()) {
    if (std::optional<CFailure> failure =
            PKLUnpack(inApplication, m_Bundle, inTrust, inDestination))
      return *failure;
    inDestination.finishUnpacking();
  }
  PKLStartRequest start;
  start.program = PKLResolveProgram(inDestination.path());
  start.arguments = inApplication.arguments();
  start.bundlePath = m_Bundle.bundlePath();
  start.inheritedLocks = {inDestination.lockDescriptor(),
                          m_InstanceLock ? m_InstanceLock->descriptor() : -1};
  start.relay = &relay;
  // Kept only where the alert can show them and nobody reads the stream on a terminal.
  start.keepErrorTail = PKLWantsFailureAlert(m_Bundle) &&
                        inApplication.windowSystem().mayShowWindows() && !isatty(STDERR_FILENO);
  inDestination.programStarts();
  return PKLRunProgram(start);
}

void PKLCore::tellEarlyFailure(PKLApplication& inApplication, const PKLProgramEnd& inEnd) {
  if (!inEnd.errorTail) return;
  std::optional<PKLFailureAlertTexts> alert =
      PKLFailureAlertFor(inEnd, inApplication.signalRelay().passedOnSignal(), m_Bundle);
  if (!alert || !inApplication.windowSystem().showsWindows()) return;
  inApplication.windowSystem().runCriticalAlert(
      alert->message, CShownText(m_Bundle.localizedStringForKey("PKL_OK"), true),
      alert->informative);
}

void PKLCore::tell(PKLApplication& inApplication, const CFailure& inFailure) {
  const PKLFailureTelling telling = PKLTellingOf(inFailure, m_Bundle);
  // A bundle the policy refuses does not choose the words of its refusal: they come from
  // the launcher's own tables, in the same language.
  auto text = [&](const char* inKey) {
    return inFailure.kind == CFailureKind::untrusted ? PKLDefaultLocalizedString(inKey)
                                                     : m_Bundle.localizedStringForKey(inKey);
  };
  // An alert's texts are shown as the lines are (PKLLaunchReport.h).
  if (telling.alertKey)
    inApplication.windowSystem().runCriticalAlert(CShownText(text(telling.alertKey), true),
                                                  CShownText(text("PKL_OK"), true),
                                                  CShownText(telling.alertText, true));
  PKLLaunchReport(telling.line);
}

CFailure PKLCore::told(PKLApplication& inApplication, const CFailure& inFailure) {
  tell(inApplication, inFailure);
  return inFailure;
}

void PKLCore::end(PKLApplication& inApplication, CResult<PKLTaskStatus>& inEnded) {
  if (!inEnded)
    inApplication.terminate(PKLTellingOf(inEnded.failure(), m_Bundle).status);
  else if (inEnded->signaled)
    inApplication.terminateBySignal(inEnded->signal);
  else
    inApplication.terminate(inEnded->code);
}

void PKLCore::applicationWillTerminate(PKLApplication&) {
  m_InstanceLock.reset();
}

}  // namespace veltomark_pkl
