// pklpack cache list and cache clear: the kept unpacked payloads of this user.
#include <unistd.h>

#include <cstdint>
#include <ctime>

#include "PKLPlatform/Cache/PKLCacheFolder.h"
#include "PKLPlatform/Cache/PKLCacheSweep.h"
#include "PKLStandard/Common/CShownText.h"
#include "PKLStandard/Linux/io/CPath.h"
#include "tools/pklpack/PKLPackCommands.h"

namespace veltomark_pkl {

namespace {

std::optional<PKLFolderPlace> CacheFolder(std::string& outError) {
  std::string reason;
  std::optional<PKLFolderPlace> cache = PKLUserCacheFolder(PKLCacheEnvironment::current(), reason);
  if (!cache) outError = "no usable cache folder: " + reason;
  return cache;
}

std::string UtcTime(std::time_t inTime) {
  std::tm parts{};
  gmtime_r(&inTime, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &parts);
  return text;
}

}  // namespace

bool PKLPackCacheList(const PKLPackArguments&, std::ostream& outText, std::string& outError) {
  std::optional<PKLFolderPlace> cache = CacheFolder(outError);
  if (!cache) return false;
  const bool terminal = isatty(STDOUT_FILENO) == 1;
  std::uint64_t total = 0;
  std::size_t count = 0;
  for (const PKLCacheEntryListing& entry : PKLListCacheEntries(*cache)) {
    const PKLKeptEntryFacts& facts = entry.facts;
    const std::string bundle = facts.bundlePath.empty() ? "-" : facts.bundlePath;
    outText << entry.key << "  " << CShownText(facts.identifier.value_or("-"), terminal) << "  "
            << CShownText(facts.name, terminal) << "  " << facts.size << " bytes  last used "
            << UtcTime(facts.lastUse) << "  bundle " << CShownText(bundle, terminal)
            << (PKLKeptEntryBundleGone(facts) ? " (gone)" : "") << '\n';
    total += facts.size;
    ++count;
  }
  outText << "total " << total << " bytes in " << count << (count == 1 ? " entry" : " entries")
          << '\n';
  return true;
}

bool PKLPackCacheClear(const PKLPackArguments& inArguments, std::ostream& outText,
                       std::string& outError) {
  std::optional<PKLFolderPlace> cache = CacheFolder(outError);
  if (!cache) return false;
  PKLCacheSelection selection;
  if (!inArguments.operands.empty()) selection.identifier = inArguments.operands.front();
  selection.onlyGone = inArguments.flag(PKLPackOptionName::kGone);
  PKLCacheClearing clearing;
  if (!PKLClearCache(*cache, selection, clearing, outError)) return false;
  for (const std::string& key : clearing.inUse) outText << "in use, kept: " << key << '\n';
  outText << "removed " << clearing.removed << '\n';
  if (!clearing.failed.empty()) {
    outError = cache->pathOf(clearing.failed.front()) + ": could not be removed";
    return false;
  }
  return true;
}

}  // namespace veltomark_pkl
