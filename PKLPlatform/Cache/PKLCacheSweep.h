// Listing and removing the kept entries of the user's cache folder C (PKLKeptEntry.h). An
// entry is removed only when nobody holds its lock (no launch uses it, no program started
// from it runs), and only under C's sweep lock, so that no entry is removed while it is
// renamed into place. Main thread of any process; processes may race freely.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "PKLPlatform/Cache/PKLKeptEntry.h"
#include "PKLPlatform/Places/PKLFolderPlace.h"
#include "PKLStandard/Common/CResult.h"

namespace veltomark_pkl {

struct PKLCacheEntryListing {
  std::string key;
  PKLKeptEntryFacts facts;
};

// The entries of C that may be used, by key.
std::vector<PKLCacheEntryListing> PKLListCacheEntries(const PKLFolderPlace& inCache);

// How long an entry may stay unused before a sweep removes it.
constexpr std::time_t kPKLCacheUnusedLimit = 30 * 24 * 60 * 60;

// Whether the entry of inEntry is an older version of the bundle whose launch has the
// facts inOwn: the same identifier and the same verified signer, or, neither signed, made
// from the same bundle path. Another bundle that claims the identifier has none.
bool PKLIsOlderVersion(const PKLKeptEntryFacts& inEntry, const PKLKeptEntryFacts& inOwn);

// Whether the bundle an entry was made from is gone from the path it records: nothing
// there opens as a bundle, or what does holds another identifier. An entry that records
// no path is never gone.
bool PKLKeptEntryBundleGone(const PKLKeptEntryFacts& inFacts);

// What a launch of the bundle with the facts inOwn (its identifier, verified signer and
// path), using the entry inKey, leaves of C: its older versions, entries unused since
// inNow minus kPKLCacheUnusedLimit, entries whose bundle is gone and entries that may not
// be used go, when nobody holds their lock. The number removed.
int PKLSweepCache(const PKLFolderPlace& inCache, const PKLKeptEntryFacts& inOwn,
                  const std::string& inKey, std::time_t inNow);

struct PKLCacheClearing {
  int removed = 0;
  std::vector<std::string> inUse;   // keys left because they are in use
  std::vector<std::string> failed;  // keys that could not be removed
};
// Which entries a clearing takes: all of them, or only those that match every part given.
struct PKLCacheSelection {
  std::optional<std::string> identifier;  // of the bundle
  std::optional<std::string> bundlePath;  // the bundle's real path (links resolved)
  bool onlyGone = false;                  // whose bundle is gone (PKLKeptEntryBundleGone)
};
// Removes the entries of C that inSelection takes, except those in use, and says which
// went and which stayed; the failure (context: the lock file) when the sweep lock cannot
// be taken.
CResult<PKLCacheClearing> PKLClearCache(const PKLFolderPlace& inCache,
                                        const PKLCacheSelection& inSelection);

}  // namespace veltomark_pkl
