/*
 * Turns a CFailure into an exit status, an optional alert and one line of text. The status comes
 * from the rows of PKLLaunchStatuses, looked up by kind, while the wording is chosen by the switch
 * in PKLTellingOf, so a new kind of failure needs both a row and a case. What a failure's context,
 * detail and error mean differs by kind, and the switch relies on the step that made the failure
 * having filled them to match. A pending signal becomes such a failure in PKLInterruption.
 */
#include "PKLCore/Linux/Classes/PKLLaunchFailures.h"

#include <cstring>

#include "PKLPlatform/Bundle/PKLBundle.h"
#include "PKLPlatform/Process/PKLSignalRelay.h"

namespace veltomark_pkl {

// sigabbrev_np leaves out the prefix, giving TERM for 15, and gives null for a number it has no
// name for; the null is tested first because a std::string cannot be built from it.
std::string PKLSignalName(int inSignal) {
  const char* abbreviation = sigabbrev_np(inSignal);
  return abbreviation ? std::string("SIG") + abbreviation : "signal " + std::to_string(inSignal);
}

namespace {

// The status a failure of inKind ends the launch with; a kind no row names counts as the
// launcher's own failure, the first row's.
int StatusOf(CFailureKind inKind) {
  for (const PKLLaunchStatusRow& row : PKLLaunchStatuses())
    for (CFailureKind kind : row.kinds)
      if (kind == inKind) return row.status;
  return PKLLaunchStatuses().front().status;
}

// Any kind but infoArchive gets the payload archive's label, so this is meant for the two archive
// kinds only.
std::string ArchivePath(const PKLBundle& inBundle, CFailureKind inKind) {
  return inBundle
      .archive(inKind == CFailureKind::infoArchive ? PKLBundleResource::informationArchive
                                                   : PKLBundleResource::payloadArchive)
      .label;
}

}  // namespace

const std::vector<PKLLaunchStatusRow>& PKLLaunchStatuses() {
  using Kind = CFailureKind;
  // Built on the first call and kept until the process ends, so the returned reference stays
  // valid. The row for the launcher's own failures must stay first, since StatusOf falls back to
  // front().
  static const std::vector<PKLLaunchStatusRow> rows = {
      {70,
       {Kind::none, Kind::system, Kind::badInput},
       "70",
       "A failure of the launcher's own, which no step of the launch expects; the line says "
       "what."},
      {73, {Kind::noWorkingFolder}, "73", "No usable temporary place for the working folder."},
      {74,
       {Kind::noRoom, Kind::infoArchive, Kind::payloadArchive},
       "74",
       "No temporary place has room for the payload, or the payload could not be unpacked."},
      {75,
       {Kind::otherInstance},
       "75",
       "Another instance with the same bundle identifier is running."},
      {77,
       {Kind::untrusted},
       "77",
       "The user's trusted-keys policy refuses the bundle: unsigned, unknown signer, altered, or "
       "the policy file unsafe."},
      {126,
       {Kind::systemMismatch, Kind::cannotStart},
       "126",
       "This machine cannot run the payload's programs, or the program could not be started."},
      {127, {Kind::noProgram}, "127", "No program found in the bundle."},
      {128, {Kind::interrupted}, "128+N", "Stopped by signal N before the program started."},
  };
  return rows;
}

std::optional<CFailure> PKLInterruption(const PKLSignalRelay& inRelay) {
  const int sig = inRelay.pendingSignal();
  if (sig == 0) return std::nullopt;
  // The signal's number travels in the error field, where PKLTellingOf adds it to the row's 128
  // and names it: 15 gives status 143 and SIGTERM in the line.
  return CFailure(CFailureKind::interrupted, sig, "");
}

PKLFailureTelling PKLTellingOf(const CFailure& inFailure, const PKLBundle& inBundle) {
  const CFailure& f = inFailure;
  const int status = StatusOf(f.kind);
  switch (f.kind) {
    case CFailureKind::otherInstance:
      return {status, nullptr, "", "another instance of " + f.context + " is running"};
    case CFailureKind::untrusted: {
      // detail: the refusal; context: the first problem found, for the line only.
      const std::string text = inBundle.bundlePath() + ": " + f.detail;
      // For a bundle at /opt/a refused as unsigned, the alert says "/opt/a: unsigned" and the line
      // "refusing /opt/a: unsigned"; the parentheses appear only when there is a context to put in
      // them.
      return {status, "PKL_UNTRUSTED", text,
              "refusing " + text + (f.context.empty() ? "" : " (" + f.context + ")")};
    }
    case CFailureKind::systemMismatch:
      return {status, "PKL_SYSTEMMISMATCH", f.detail, "cannot run on this system: " + f.detail};
    case CFailureKind::noRoom:
      // detail: the alert's sentence; context: each place looked at.
      return {status, "PKL_EXTRACTFAILURE", f.detail,
              "no room to unpack the payload: " + f.context};
    case CFailureKind::noWorkingFolder:
      return {status, "PKL_TEMPFOLDERCREATEFAILURE", "",
              "cannot make the working folder: " + f.Line()};
    case CFailureKind::infoArchive:
    case CFailureKind::payloadArchive: {
      const std::string archive = ArchivePath(inBundle, f.kind);
      const char* which =
          f.kind == CFailureKind::infoArchive ? "information archive " : "payload archive ";
      return {status, "PKL_EXTRACTFAILURE", f.Describe(),
              "cannot unpack the " + std::string(which) + archive + ": " + f.Describe(archive)};
    }
    case CFailureKind::noProgram:
      return {status, nullptr, "", "no program found in the bundle"};
    // A path that PKLRunProgram turns down as not absolute has error 0, so its detail is shown;
    // any other error number is told in strerror's words and the detail is left out.
    case CFailureKind::cannotStart: {
      // context: the program; the system's reason, or detail when no call failed.
      const std::string text =
          f.context + ": " + (f.error != 0 ? std::string(std::strerror(f.error)) : f.detail);
      return {status, "PKL_LAUNCHFAILURE", text, "cannot start " + text};
    }
    case CFailureKind::interrupted:
      return {status + f.error, nullptr, "",
              "stopped by " + PKLSignalName(f.error) + " before the program started"};
    case CFailureKind::none:
    case CFailureKind::system:
    case CFailureKind::badInput:
      break;
  }
  // A failure no step placed in the launch: a fault of the launcher's own.
  return {status, nullptr, "", f.Describe()};
}

}  // namespace veltomark_pkl
