/*
 * Reads a bundle's payload needs from a property list, writes them back, and compares an
 * architecture name with a machine's name. Reading is lenient: a value of the wrong kind or shape
 * becomes an empty optional instead of an error, so callers see only "recorded" or "not recorded".
 * The keys come from PKLBundleLayout in both directions, so what writeTo stores is what fromInfo
 * looks for.
 */
#include "PKLPlatform/Bundle/PKLBundleRequirements.h"

#include <charconv>

#include "PKLPlatform/Bundle/PKLBundleLayout.h"
#include "PKLStandard/Common/CDottedVersion.h"

namespace veltomark_pkl {

namespace {

std::optional<std::uint64_t> NumberForKey(const PKLPropertyList& inInfo, const char* inKey) {
  std::optional<std::string> text = inInfo.stringForKey(inKey);
  // Digits alone are taken, so "-1", "12 " and "0x10" count as not recorded; so does a value that
  // is not a string element, for which stringForKey gives nothing.
  if (!text || text->empty() || text->find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  // Digits can still overflow: "18446744073709551616", one above the 64-bit maximum, passes the
  // test above but makes from_chars report an error.
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

bool IsOldIntel(const std::string& inName) {
  // The length test comes first, as the indexing and compare rely on four characters being there.
  return inName.size() == 4 && inName[0] == 'i' && inName[1] >= '3' && inName[1] <= '6' &&
         inName.compare(2, 2, "86") == 0;
}

}  // namespace

PKLBundleRequirements PKLBundleRequirements::fromInfo(const PKLPropertyList& inInfo) {
  PKLBundleRequirements needs;
  needs.payloadBytes = NumberForKey(inInfo, PKLBundleLayout::kPayloadBytesKey);
  needs.payloadEntries = NumberForKey(inInfo, PKLBundleLayout::kPayloadEntriesKey);
  needs.architecture = inInfo.stringForKey(PKLBundleLayout::kArchitectureKey);
  if (needs.architecture && needs.architecture->empty()) needs.architecture.reset();
  needs.glibcVersion = inInfo.stringForKey(PKLBundleLayout::kGlibcVersionKey);
  if (needs.glibcVersion && !IsDottedVersion(*needs.glibcVersion)) needs.glibcVersion.reset();
  return needs;
}

void PKLBundleRequirements::writeTo(PKLPropertyList& ioInfo) const {
  // An empty field leaves a value already in ioInfo under its key untouched; it does not remove
  // it.
  if (payloadBytes)
    ioInfo.setString(PKLBundleLayout::kPayloadBytesKey, std::to_string(*payloadBytes));
  if (payloadEntries)
    ioInfo.setString(PKLBundleLayout::kPayloadEntriesKey, std::to_string(*payloadEntries));
  if (architecture) ioInfo.setString(PKLBundleLayout::kArchitectureKey, *architecture);
  if (glibcVersion) ioInfo.setString(PKLBundleLayout::kGlibcVersionKey, *glibcVersion);
}

bool PKLMachineRunsArchitecture(const std::string& inMachine, const std::string& inArchitecture) {
  if (inMachine == inArchitecture) return true;
  // "i386" on "i686" gives true, but "i386" on "x86_64" gives false, since that name is outside
  // the family.
  if (IsOldIntel(inArchitecture)) return IsOldIntel(inMachine);
  if (inArchitecture == "arm") return inMachine.starts_with("arm");
  return false;
}

}  // namespace veltomark_pkl
