/*
 * Decides which kept entries leave the cache folder and hands each to PKLRemoveKeptEntry. Both the
 * sweep after a launch and the clearing on request take the sweep lock, list the names, read each
 * entry's stamp and then try the removal, which itself refuses an entry in use. They differ in how
 * they report: a sweep is optional work and gives up quietly, while a clearing returns the failure
 * and names what stayed. Listing takes no lock.
 */
#include "PKLPlatform/Cache/PKLCacheSweep.h"

#include <stdlib.h>

#include <algorithm>
#include <memory>

#include "PKLPlatform/Bundle/PKLBundle.h"
#include "PKLPlatform/Places/PKLLockFile.h"
#include "PKLStandard/Linux/io/CFolderEntries.h"

namespace veltomark_pkl {

namespace {

// The names in C that have the form of an entry's, sorted.
std::vector<std::string> EntryNames(const PKLFolderPlace& inCache) {
  // A folder that cannot be read gives an empty list, just like an empty one. The form check keeps
  // the lock files and the folders still being made out of every loop here: "<key>.lock" has 69
  // characters, not 64.
  std::vector<std::string> names;
  if (std::optional<std::vector<CFolderEntry>> entries = ReadFolderEntries(inCache.descriptor()))
    for (const CFolderEntry& entry : *entries)
      if (PKLKeptEntry::isKey(entry.name)) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  return names;
}

CResult<std::unique_ptr<PKLLockFile>> TakeSweepLock(const PKLFolderPlace& inCache) {
  PKLLockFile::Outcome outcome;
  CFailure failure;
  std::unique_ptr<PKLLockFile> lock =
      PKLLockFile::acquire(inCache, PKLKeptEntry::kSweepLockName, true, outcome, failure);
  if (!lock) return failure;
  return lock;
}

// inPath with its links resolved; itself when that cannot be done.
std::string RealPath(const std::string& inPath) {
  // Given a null buffer, realpath allocates the result with malloc, hence the free as deleter.
  std::unique_ptr<char, decltype(&std::free)> real(realpath(inPath.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : inPath;
}

bool Selected(const PKLCacheSelection& inSelection,
              const std::optional<PKLKeptEntryFacts>& inFacts) {
  // With nothing asked for, even an entry without a readable stamp is taken, so a full clearing
  // also removes broken ones. As soon as one part is given, such an entry stays, as there is
  // nothing to compare.
  if (!inSelection.identifier && !inSelection.bundlePath && !inSelection.onlyGone) return true;
  if (!inFacts) return false;
  if (inSelection.identifier && inFacts->identifier != inSelection.identifier) return false;
  // The recorded path is compared as written first and with its links resolved second. The first
  // comparison still matches when the bundle no longer exists and nothing can be resolved.
  if (inSelection.bundlePath &&
      (inFacts->bundlePath.empty() || (inFacts->bundlePath != *inSelection.bundlePath &&
                                       RealPath(inFacts->bundlePath) != *inSelection.bundlePath)))
    return false;
  return !inSelection.onlyGone || PKLKeptEntryBundleGone(*inFacts);
}

}  // namespace

bool PKLKeptEntryBundleGone(const PKLKeptEntryFacts& inFacts) {
  if (inFacts.bundlePath.empty()) return false;
  std::unique_ptr<PKLBundle> bundle = PKLBundle::bundleWithPath(inFacts.bundlePath);
  // A bundle that opens but whose information was not read counts as gone too.
  return !bundle || bundle->infoState() != PKLBundle::InfoState::read ||
         bundle->bundleIdentifier() != inFacts.identifier;
}

std::vector<PKLCacheEntryListing> PKLListCacheEntries(const PKLFolderPlace& inCache) {
  std::vector<PKLCacheEntryListing> listing;
  for (const std::string& name : EntryNames(inCache))
    if (std::optional<PKLKeptEntryFacts> facts = PKLReadKeptEntryStamp(inCache, name);
        facts && PKLKeptEntryUsable(*facts))
      listing.push_back({name, *facts});
  return listing;
}

// No age or version number is compared, so the launch's own entry would match as well; the sweep
// has to pass over its own key before asking.
bool PKLIsOlderVersion(const PKLKeptEntryFacts& inEntry, const PKLKeptEntryFacts& inOwn) {
  if (!inOwn.identifier || inEntry.identifier != inOwn.identifier) return false;
  // One signer is enough to make signers decide: the same signer matches even from another path,
  // and a signed and an unsigned entry never match. Paths count only when neither has a signer.
  if (inOwn.signer || inEntry.signer) return inEntry.signer == inOwn.signer;
  return !inOwn.bundlePath.empty() && inEntry.bundlePath == inOwn.bundlePath;
}

int PKLSweepCache(const PKLFolderPlace& inCache, const PKLKeptEntryFacts& inOwn,
                  const std::string& inKey, std::time_t inNow) {
  // Most launches find their own entry alone: nothing to take the lock for. An entry
  // that appears meanwhile is looked at by a later sweep.
  const std::vector<std::string> names = EntryNames(inCache);
  if (std::none_of(names.begin(), names.end(), [&](const auto& inName) { return inName != inKey; }))
    return 0;
  CResult<std::unique_ptr<PKLLockFile>> lock = TakeSweepLock(inCache);
  if (!lock) return 0;
  int removed = 0;
  // The names are read again because the first list was made without the lock and may be out of
  // date.
  for (const std::string& name : EntryNames(inCache)) {
    if (name == inKey) continue;
    std::optional<PKLKeptEntryFacts> facts = PKLReadKeptEntryStamp(inCache, name);
    // The test for missing facts must come first, as the others dereference them. The check that
    // opens the bundle comes last, so it runs only when nothing else has decided. The limit is
    // 2592000 seconds: an entry last used at 1000000 stays at 3592000 and goes at 3592001.
    const bool goes = !facts || !PKLKeptEntryUsable(*facts) || PKLIsOlderVersion(*facts, inOwn) ||
                      facts->lastUse + kPKLCacheUnusedLimit < inNow ||
                      PKLKeptEntryBundleGone(*facts);
    // An entry in use or not removable is not counted and remains for a later sweep.
    if (goes && PKLRemoveKeptEntry(inCache, name) == PKLEntryRemoval::removed) ++removed;
  }
  return removed;
}

CResult<PKLCacheClearing> PKLClearCache(const PKLFolderPlace& inCache,
                                        const PKLCacheSelection& inSelection) {
  CResult<std::unique_ptr<PKLLockFile>> lock = TakeSweepLock(inCache);
  if (!lock) return lock.failure();
  PKLCacheClearing clearing;
  for (const std::string& name : EntryNames(inCache)) {
    if (!Selected(inSelection, PKLReadKeptEntryStamp(inCache, name))) continue;
    switch (PKLRemoveKeptEntry(inCache, name)) {
      // An entry that vanished after the listing is counted here too, since PKLRemoveKeptEntry
      // reports a missing name as removed.
      case PKLEntryRemoval::removed:
        ++clearing.removed;
        break;
      case PKLEntryRemoval::inUse:
        clearing.inUse.push_back(name);
        break;
      case PKLEntryRemoval::failed:
        clearing.failed.push_back(name);
        break;
    }
  }
  return clearing;
}

}  // namespace veltomark_pkl
