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

// gmtime_r fills the local parts instead of a shared static buffer. Time 0 gives "1970-01-01 00:00
// UTC", 20 characters, well within the 32 of text.
std::string UtcTime(std::time_t inTime) {
  std::tm parts{};
  gmtime_r(&inTime, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &parts);
  return text;
}

}  // namespace

std::optional<PKLPackFailure> PKLPackCacheList(const PKLPackArguments&, std::ostream& outText) {
  CResult<PKLFolderPlace> cache = PKLUserCacheFolder(PKLCacheEnvironment::current());
  if (!cache) return cache.failure();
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
  return std::nullopt;
}

std::optional<PKLPackFailure> PKLPackCacheClear(const PKLPackArguments& inArguments,
                                                std::ostream& outText) {
  CResult<PKLFolderPlace> cache = PKLUserCacheFolder(PKLCacheEnvironment::current());
  if (!cache) return cache.failure();
  PKLCacheSelection selection;
  if (!inArguments.operands.empty()) selection.identifier = inArguments.operands.front();
  selection.onlyGone = inArguments.flag(PKLPackOptionName::kGone);
  CResult<PKLCacheClearing> clearing = PKLClearCache(*cache, selection);
  if (!clearing) return clearing.failure();
  for (const std::string& key : clearing->inUse) outText << "in use, kept: " << key << '\n';
  outText << "removed " << clearing->removed << '\n';
  if (!clearing->failed.empty())
    return CFailure(CFailureKind::system, 0, cache->pathOf(clearing->failed.front()),
                    "could not be removed");
  return std::nullopt;
}

}  // namespace veltomark_pkl
