/*
 * Compares what a bundle records about its needs with the running system and words the result for
 * the user. PKLCheckSystem takes the current description, lets PKLSystemMismatch judge it and
 * wraps the text in a failure. The room needed is worked out separately, and PKLNoRoomText only
 * words it.
 */
#include "PKLCore/Linux/Classes/PKLPreflight.h"

#include <gnu/libc-version.h>
#include <sys/utsname.h>

#include "PKLStandard/Common/CDottedVersion.h"

namespace veltomark_pkl {

PKLSystemDescription PKLSystemDescription::current() {
  PKLSystemDescription system;
  struct utsname names;
  // If uname fails, machine stays empty and PKLSystemMismatch skips the architecture check instead
  // of refusing the bundle.
  if (uname(&names) == 0) system.machine = names.machine;
  system.glibcVersion = gnu_get_libc_version();
  return system;
}

std::optional<std::string> PKLSystemMismatch(const PKLBundleRequirements& inNeeds,
                                             const PKLSystemDescription& inSystem) {
  const bool wrongMachine = inNeeds.architecture && !inSystem.machine.empty() &&
                            !PKLMachineRunsArchitecture(inSystem.machine, *inNeeds.architecture);
  // A glibc version that does not read as a dotted version counts as fitting. With 2.31 recorded
  // and 2.28 running, the comparison is below zero and the bundle is refused.
  const bool oldGlibc = inNeeds.glibcVersion && IsDottedVersion(inSystem.glibcVersion) &&
                        CompareDottedVersions(inSystem.glibcVersion, *inNeeds.glibcVersion) < 0;
  if (!wrongMachine && !oldGlibc) return std::nullopt;
  // Names both recorded needs even if only one is unmet, such as "x86_64, glibc 2.31 or newer";
  // without an architecture the text starts at "glibc".
  std::string needs;
  if (inNeeds.architecture) needs = *inNeeds.architecture;
  if (inNeeds.glibcVersion)
    needs += (needs.empty() ? "glibc " : ", glibc ") + *inNeeds.glibcVersion + " or newer";
  return "This application needs " + needs + "; this system has " + inSystem.machine + ", glibc " +
         inSystem.glibcVersion + ".";
}

std::optional<CFailure> PKLCheckSystem(const PKLBundleRequirements& inNeeds) {
  std::optional<std::string> mismatch = PKLSystemMismatch(inNeeds, PKLSystemDescription::current());
  if (!mismatch) return std::nullopt;
  return CFailure(CFailureKind::systemMismatch, 0, "", *mismatch);
}

std::optional<PKLRoomNeeded> PKLRoomForPayload(const PKLBundleRequirements& inNeeds) {
  // Both numbers must be recorded; with only one of them, no room is asked for.
  if (!inNeeds.payloadBytes || !inNeeds.payloadEntries) return std::nullopt;
  return PKLRoomNeeded{*inNeeds.payloadBytes, *inNeeds.payloadEntries};
}

std::string PKLNoRoomText(const PKLRoomNeeded& inNeeded, const std::string& inPlaces) {
  return "Unpacked, this application takes " + PKLSizeText(inNeeded.bytes) + " in " +
         std::to_string(inNeeded.entries) +
         " files and folders; no place had the room: " + inPlaces + ".";
}

}  // namespace veltomark_pkl
