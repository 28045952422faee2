// The launch's checks before anything is unpacked: whether this machine runs the
// payload's programs (the architecture and the glibc version the bundle records),
// and how much room the working folder must have. A bundle that records neither is
// let through unchecked. Plain functions, main thread.
#pragma once

#include <optional>
#include <string>

#include "PKLPlatform/Bundle/PKLBundleRequirements.h"
#include "PKLPlatform/Places/PKLRoom.h"
#include "PKLStandard/Common/CFailure.h"

namespace veltomark_pkl {

// This machine as the payload's programs meet it: uname's machine and the running
// C library's version.
struct PKLSystemDescription {
  std::string machine;       // "x86_64"
  std::string glibcVersion;  // "2.36"

  static PKLSystemDescription current();
};

// Nothing when the system fits the requirements; else the alert's informative text,
// naming what the application needs and what this system has.
std::optional<std::string> PKLSystemMismatch(const PKLBundleRequirements& inNeeds,
                                             const PKLSystemDescription& inSystem);

// The failure systemMismatch (detail: the alert's text) when this machine does not fit.
std::optional<CFailure> PKLCheckSystem(const PKLBundleRequirements& inNeeds);

// The room the working folder needs, when the bundle records it.
std::optional<PKLRoomNeeded> PKLRoomForPayload(const PKLBundleRequirements& inNeeds);

// The alert's informative text when no place has the room: how much is needed, and
// each place looked at with why it would not do (inPlaces, "; "-separated).
std::string PKLNoRoomText(const PKLRoomNeeded& inNeeded, const std::string& inPlaces);

}  // namespace veltomark_pkl
