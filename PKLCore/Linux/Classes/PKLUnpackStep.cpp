#include "PKLCore/Linux/Classes/PKLUnpackStep.h"

#include <cerrno>
#include <chrono>
#include <new>
#include <thread>

#include "PKLCore/Linux/Classes/PKLDestination.h"
#include "PKLCore/Linux/Classes/PKLLaunchFailures.h"
#include "PKLCore/Linux/Classes/PKLProgressWindowController.h"
#include "PKLPlatform/Application/PKLApplication.h"
#include "PKLPlatform/Bundle/PKLBundle.h"
#include "PKLStandard/Common/CStartThread.h"
#include "PKLStandard/Linux/archive/CArchiveOperations.h"

namespace veltomark_pkl {

namespace {

// The record a container is checked against while unpacked: the verified list's under a
// policy, the bundle's own where a kept entry is made (its key names the digests),
// otherwise none.
PKLRecordedDigest Checked(const PKLRecordedDigest& inRecorded, const PKLTrustFindings& inTrust,
                          const PKLDestination& inDestination) {
  return inTrust.verified || inDestination.isReadOnly() ? inRecorded : PKLRecordedDigest();
}

// A container that differs from its record: under a policy the bundle is refused as
// altered, else the container counts as damaged (inKind).
CFailure Mismatch(CFailureKind inKind, bool inVerified, const std::string& inLabel,
                  const CFailure& inMismatch) {
  if (inVerified)
    return CFailure(CFailureKind::untrusted, 0, inLabel + ": " + inMismatch.detail, "altered");
  return CFailure(inKind, inMismatch.error, inLabel, inMismatch.detail);
}

// Its failures are not looked at (resolution falls back to the scan), but a digest
// checked for it must match, as the payload's must.
std::optional<CFailure> UnpackInformation(PKLApplication& inApplication, const PKLBundle& inBundle,
                                          const PKLTrustFindings& inTrust,
                                          const PKLDestination& inDestination) {
  CResult<PKLBundleFileRange> range = inBundle.openResource(PKLBundleResource::informationArchive);
  if (!range) return std::nullopt;
  const PKLBundleArchive archive = inBundle.archive(PKLBundleResource::informationArchive);
  const std::string& label = archive.label;
  PKLContainerDigestCheck check(*range, Checked(inTrust.info, inTrust, inDestination));
  CFailure ignored;
  ExtractArchive(check.archive(), inDestination.path(),
                 CArchiveRules{label, archive.topFolder, inDestination.isReadOnly()},
                 &inApplication.signalRelay().cancelFlag(), ignored);
  if (std::optional<CFailure> signal = PKLInterruption(inApplication.signalRelay())) return signal;
  if (std::optional<CFailure> mismatch = check.mismatch())
    return Mismatch(CFailureKind::infoArchive, inTrust.verified, label, *mismatch);
  return std::nullopt;
}

void RunPayloadWorker(PKLPayloadTask& ioTask, PKLApplication& inApplication) {
  try {
    PKLExtractPayload(ioTask, inApplication);
  } catch (const std::bad_alloc&) {
    ioTask.failure = CFailure(CFailureKind::payloadArchive, ENOMEM,
                              ioTask.Bundle->archive(PKLBundleResource::payloadArchive).label);
  }
  if (ioTask.outcome.load() != PKLPayloadOutcome::pending) return;
  // The payload counts as not unpacked, and the launch goes on to its alert and
  // clean-up instead of ending here.
  ioTask.outcome = PKLPayloadOutcome::failed;
  inApplication.abortModal();
}

}  // namespace

void PKLExtractPayload(PKLPayloadTask& ioTask, PKLApplication& inApplication) {
  const PKLBundle& bundle = *ioTask.Bundle;
  const PKLBundleArchive archive = bundle.archive(PKLBundleResource::payloadArchive);
  const std::string& label = archive.label;
  std::shared_ptr<PKLProgressWindowController> controller = ioTask.ProgressController;
  auto cancelled = [&] { return ioTask.cancel && ioTask.cancel->load(); };
  // A report the window system did not take fails the unpacking with its reason.
  std::optional<CFailure> refused;
  auto report = [&](double inValue) {
    if (!controller || refused) return;
    refused = inApplication.performOnMainThread(
        [controller, inValue] { controller->setProgressValue(inValue); }, true);
  };
  auto endRefused = [&] {
    ioTask.failure = CFailureAs(CFailureKind::payloadArchive, *refused);
    ioTask.outcome = PKLPayloadOutcome::failed;
    controller.reset();
    inApplication.abortModal();
  };

  // The payload is unpacked straight from its container (a whole file, or a byte
  // range of a one-file bundle), the rotation undone as it is read: no decoded copy
  // is written anywhere. 40 once the container is open and found to be a regular file.
  CResult<PKLBundleFileRange> range = bundle.openResource(PKLBundleResource::payloadArchive);
  const bool opened = static_cast<bool>(range);
  const bool present = opened || range.failure().error != ENOENT;
  CFailure failure;
  if (!opened && present) failure = range.failure();
  bool unpacked = false;
  report(10);
  if (refused) return endRefused();
  // The container's digest, when one is checked, over the very bytes inflated.
  std::unique_ptr<PKLContainerDigestCheck> check;
  if (opened) check = std::make_unique<PKLContainerDigestCheck>(*range, ioTask.DataDigest);
  report(40);
  if (refused) return endRefused();
  if (opened && !cancelled())
    unpacked = ExtractArchive(check->archive(), ioTask.TemporaryFolderPath,
                              CArchiveRules{label, archive.topFolder, ioTask.ReadOnly},
                              ioTask.cancel, failure);
  const std::optional<CFailure> mismatch = check ? check->mismatch() : std::nullopt;
  const bool altered = mismatch.has_value();
  if (altered) unpacked = false;
  report(100);
  if (refused) return endRefused();
  // A payload archive that is not there is no failure: nothing was to be unpacked.
  if (altered && ioTask.DigestVerified) {
    ioTask.failure = Mismatch(CFailureKind::payloadArchive, true, label, *mismatch);
  } else if (present && !unpacked) {
    // The first failure is the one told: a damaged archive fails its digest too.
    if (altered) failure.Set(mismatch->error, label, mismatch->detail);
    if (!failure.IsSet()) failure.Set(ECANCELED, label);
    ioTask.failure = CFailureAs(CFailureKind::payloadArchive, failure);
  }
  ioTask.outcome = !present   ? PKLPayloadOutcome::absent
                   : unpacked ? PKLPayloadOutcome::unpacked
                              : PKLPayloadOutcome::failed;
  controller.reset();
  inApplication.abortModal();
}

std::optional<CFailure> PKLUnpack(PKLApplication& inApplication, const PKLBundle& inBundle,
                                  const PKLTrustFindings& inTrust,
                                  const PKLDestination& inDestination) {
  if (std::optional<CFailure> failure =
          UnpackInformation(inApplication, inBundle, inTrust, inDestination))
    return failure;
  if (std::optional<CFailure> signal = PKLInterruption(inApplication.signalRelay())) return signal;

  // The progress window.
  PKLWindowSystem& windows = inApplication.windowSystem();
  auto controller = std::make_shared<PKLProgressWindowController>(windows);
  if (!controller->init()) controller.reset();
  if (controller) {
    controller->progressIndicator().setIndeterminate(false);
    controller->setTitle(inBundle.localizedStringForKey("PKL_FILE_EXTRACT"));
  }

  // The payload worker on its own thread, while the window runs modally.
  auto task = std::make_shared<PKLPayloadTask>();
  task->Bundle = &inBundle;
  task->DataDigest = Checked(inTrust.data, inTrust, inDestination);
  task->DigestVerified = inTrust.verified;
  task->TemporaryFolderPath = inDestination.path();
  task->ReadOnly = inDestination.isReadOnly();
  task->ProgressController = controller;
  task->cancel = &inApplication.signalRelay().cancelFlag();
  // Joined once the loop ends, so that nothing of the worker (the open container among
  // its locals) is left when the program starts or the folder goes. Without a thread
  // to be had, the window goes and the work is done here.
  std::thread worker;
  if (controller && !CTryStartThread(worker, [task, &inApplication] {
        RunPayloadWorker(*task, inApplication);
      })) {
    controller->close();
    controller.reset();
    task->ProgressController.reset();
  }
  if (worker.joinable()) {
    inApplication.runModalForWindow(controller->window());
    worker.join();
  } else {
    // No window to run modally: the work is done here, and nothing is reported.
    RunPayloadWorker(*task, inApplication);
  }

  // A pause with the bar at 100, where a window shows it (one second unless the
  // bundle's author chose another); then the window goes.
  if (windows.showsWindows()) std::this_thread::sleep_for(inBundle.progressPause());
  if (controller) controller->close();
  controller.reset();

  if (std::optional<CFailure> signal = PKLInterruption(inApplication.signalRelay())) return signal;
  if (task->outcome.load() == PKLPayloadOutcome::failed) return task->failure;
  return std::nullopt;
}

}  // namespace veltomark_pkl
