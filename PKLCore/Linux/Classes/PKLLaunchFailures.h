// The launcher's one table of how a failed launch is told: for each kind of failure
// (CFailure.h), the exit status, the key of the critical alert's message (none for
// some kinds) and the line on the error stream. The application alone consults it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "PKLStandard/Common/CFailure.h"

namespace veltomark_pkl {

class PKLBundle;
class PKLSignalRelay;

struct PKLFailureTelling {
  int status = 0;                  // the launcher's exit status
  const char* alertKey = nullptr;  // Localizable.strings key of the alert's message; null: none
  std::string alertText;           // the alert's informative text
  std::string line;                // the error stream's line, without "pkl-launcher: "
};

// How inFailure of a launch of inBundle is told.
PKLFailureTelling PKLTellingOf(const CFailure& inFailure, const PKLBundle& inBundle);

// The launcher's own exit statuses, one row each: the kinds of failure that end with it
// and what it means, as the manual page tells it. PKLTellingOf takes each kind's status
// from here; every kind is in one row.
struct PKLLaunchStatusRow {
  int status;  // for interrupted, the signal's number is added
  std::vector<CFailureKind> kinds;
  const char* shown;  // "73", "128+N"
  const char* meaning;
};
const std::vector<PKLLaunchStatusRow>& PKLLaunchStatuses();

// "SIGSEGV" for 11; "signal N" for a number without a name.
std::string PKLSignalName(int inSignal);

// The failure interrupted when the relay holds a signal that came in; else nothing.
std::optional<CFailure> PKLInterruption(const PKLSignalRelay& inRelay);

}  // namespace veltomark_pkl
