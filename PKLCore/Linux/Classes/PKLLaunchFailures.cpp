#include "PKLCore/Linux/Classes/PKLLaunchFailures.h"

#include <cstring>

#include "PKLPlatform/Bundle/PKLBundle.h"
#include "PKLPlatform/Process/PKLSignalRelay.h"

namespace veltomark_pkl {

std::string PKLSignalName(int inSignal) {
  const char* abbreviation = sigabbrev_np(inSignal);
  return abbreviation ? std::string("SIG") + abbreviation : "signal " + std::to_string(inSignal);
}

namespace {

std::string ArchivePath(const PKLBundle& inBundle, CFailureKind inKind) {
  return inBundle
      .archive(inKind == CFailureKind::infoArchive ? PKLBundleResource::informationArchive
                                                   : PKLBundleResource::payloadArchive)
      .label;
}

}  // namespace

std::optional<CFailure> PKLInterruption(const PKLSignalRelay& inRelay) {
  const int sig = inRelay.pendingSignal();
  if (sig == 0) return std::nullopt;
  return CFailure(CFailureKind::interrupted, sig, "");
}

PKLFailureTelling PKLTellingOf(const CFailure& inFailure, const PKLBundle& inBundle) {
  const CFailure& f = inFailure;
  switch (f.kind) {
    case CFailureKind::otherInstance:
      return {75, nullptr, "", "another instance of " + f.context + " is running"};
    case CFailureKind::untrusted: {
      // detail: the refusal; context: the first problem found, for the line only.
      const std::string text = inBundle.bundlePath() + ": " + f.detail;
      return {77, "PKL_UNTRUSTED", text,
              "refusing " + text + (f.context.empty() ? "" : " (" + f.context + ")")};
    }
    case CFailureKind::systemMismatch:
      return {126, "PKL_SYSTEMMISMATCH", f.detail, "cannot run on this system: " + f.detail};
    case CFailureKind::noRoom:
      // detail: the alert's sentence; context: each place looked at.
      return {74, "PKL_EXTRACTFAILURE", f.detail, "no room to unpack the payload: " + f.context};
    case CFailureKind::noWorkingFolder:
      return {73, "PKL_TEMPFOLDERCREATEFAILURE", "", "cannot make the working folder: " + f.Line()};
    case CFailureKind::infoArchive:
    case CFailureKind::payloadArchive: {
      const std::string archive = ArchivePath(inBundle, f.kind);
      const char* which =
          f.kind == CFailureKind::infoArchive ? "information archive " : "payload archive ";
      return {74, "PKL_EXTRACTFAILURE", f.Describe(),
              "cannot unpack the " + std::string(which) + archive + ": " + f.Describe(archive)};
    }
    case CFailureKind::noProgram:
      return {127, nullptr, "", "no program found in the bundle"};
    case CFailureKind::cannotStart: {
      // context: the program; the system's reason, or detail when no call failed.
      const std::string text =
          f.context + ": " + (f.error != 0 ? std::string(std::strerror(f.error)) : f.detail);
      return {126, "PKL_LAUNCHFAILURE", text, "cannot start " + text};
    }
    case CFailureKind::interrupted:
      return {128 + f.error, nullptr, "",
              "stopped by " + PKLSignalName(f.error) + " before the program started"};
    case CFailureKind::none:
    case CFailureKind::system:
    case CFailureKind::badInput:
      break;
  }
  // A failure no step placed in the launch: a fault of the launcher's own.
  return {70, nullptr, "", f.Describe()};
}

}  // namespace veltomark_pkl
