// pklpack cache list and cache clear: the kept unpacked payloads of this user.
#include <unistd.h>

#include <ctime>

#include "PKLPlatform/Cache/PKLCacheFolder.h"
#include "PKLPlatform/Cache/PKLCacheSweep.h"
#include "PKLStandard/Common/CShownText.h"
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
  for (const PKLCacheEntryListing& entry : PKLListCacheEntries(*cache))
    outText << entry.key << "  " << CShownText(entry.facts.identifier.value_or("-"), terminal)
            << "  " << CShownText(entry.facts.name, terminal) << "  " << entry.facts.size
            << " bytes  last used " << UtcTime(entry.facts.lastUse) << '\n';
  return true;
}

bool PKLPackCacheClear(const PKLPackArguments& inArguments, std::ostream& outText,
                       std::string& outError) {
  std::optional<PKLFolderPlace> cache = CacheFolder(outError);
  if (!cache) return false;
  std::optional<std::string> identifier;
  if (!inArguments.operands.empty()) identifier = inArguments.operands.front();
  PKLCacheClearing clearing;
  if (!PKLClearCache(*cache, identifier, clearing, outError)) return false;
  for (const std::string& key : clearing.inUse) outText << "in use, kept: " << key << '\n';
  outText << "removed " << clearing.removed << '\n';
  if (!clearing.failed.empty()) {
    outError = cache->pathOf(clearing.failed.front()) + ": could not be removed";
    return false;
  }
  return true;
}

}  // namespace veltomark_pkl
