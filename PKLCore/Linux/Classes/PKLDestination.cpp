#include "PKLCore/Linux/Classes/PKLDestination.h"

#include <ctime>
#include <optional>
#include <vector>

#include "PKLCore/Linux/Classes/PKLLaunchReport.h"
#include "PKLCore/Linux/Classes/PKLPreflight.h"
#include "PKLPlatform/Bundle/PKLBundle.h"
#include "PKLPlatform/Cache/PKLCacheFolder.h"
#include "PKLPlatform/Cache/PKLCacheSweep.h"
#include "PKLPlatform/Cache/PKLKeptEntry.h"
#include "PKLPlatform/Places/PKLTemporaryDirectory.h"
#include "PKLPlatform/Places/PKLWorkingFolder.h"
#include "PKLStandard/Linux/crypto/CKeyText.h"

namespace veltomark_pkl {

namespace {

// The run's own folder, removed at the end.
class WorkingFolderDestination : public PKLDestination {
 public:
  explicit WorkingFolderDestination(std::unique_ptr<PKLWorkingFolder> inFolder)
      : m_Folder(std::move(inFolder)) {}

  const std::string& path() const override { return m_Folder->path(); }
  int lockDescriptor() const override { return m_Folder->lockDescriptor(); }
  bool isComplete() const override { return false; }
  bool isReadOnly() const override { return false; }

  void cleanUp() override {
    switch (m_Folder->remove()) {
      case PKLWorkingFolder::Removal::removed:
        break;
      case PKLWorkingFolder::Removal::inUse:
        PKLLaunchReport("left the working folder " + path() +
                        ": a process the program started still uses it; a later launch removes it");
        break;
      case PKLWorkingFolder::Removal::failed:
        PKLLaunchReport("could not remove the working folder " + path());
        break;
    }
  }

 private:
  std::unique_ptr<PKLWorkingFolder> m_Folder;
};

// Where a launch of a keeping bundle keeps its unpacked payload.
struct KeepingPlan {
  PKLFolderPlace cache;
  std::string key;
  bool refresh = false;  // PKL_CACHE=refresh: the entry is made again
};

// A kept entry: found in place, or being made in its own new folder beside its place.
class KeptEntryDestination : public PKLDestination {
 public:
  KeptEntryDestination(PKLKeptEntryFacts inOwn, KeepingPlan inPlan,
                       std::unique_ptr<PKLKeptEntry> inEntry,
                       std::unique_ptr<PKLKeptEntryMaker> inMaker)
      : m_Own(std::move(inOwn)),
        m_Plan(std::move(inPlan)),
        m_Entry(std::move(inEntry)),
        m_Maker(std::move(inMaker)),
        m_Complete(m_Entry != nullptr) {}

  const std::string& path() const override { return m_Entry ? m_Entry->path() : m_Maker->path(); }
  int lockDescriptor() const override {
    return m_Entry ? m_Entry->lockDescriptor() : m_Maker->lockDescriptor();
  }
  bool isComplete() const override { return m_Complete; }
  bool isReadOnly() const override { return true; }

  // The entry, made read-only, stamped and put in place; the program runs from it. Its
  // files go to disk as the system writes them back, and a later launch completes it.
  // An entry that cannot be put in place leaves this launch where it unpacked, as a
  // folder that goes at the end.
  void finishUnpacking() override {
    CResult<std::unique_ptr<PKLKeptEntry>> entry = m_Maker->seal(m_Own, m_Plan.refresh);
    if (entry)
      m_Entry = std::move(*entry);
    else
      PKLLaunchReport("not keeping the payload: " + entry.failure().Line());
  }

  // An incomplete entry the system has had time to write back is completed while the
  // program runs (and, where this boot cannot be told from the next, one just made).
  void programStarts() override {
    if (m_Entry) m_Entry->startCompletion();
  }
  void programEnded() override {
    if (!m_Entry) return;
    if (std::optional<CFailure> failure = m_Entry->finishCompletion())
      PKLLaunchReport(
          std::string("the kept payload is not complete, ") +
          (m_Entry->usableUntilRestart() ? "a launch after a restart" : "a later launch") +
          " unpacks it again: " + failure->Line());
  }

  void cleanUp() override {
    const bool used = m_Entry != nullptr;
    m_Entry.reset();
    m_Maker.reset();
    if (used) PKLSweepCache(m_Plan.cache, m_Own, m_Plan.key, std::time(nullptr));
  }

 private:
  PKLKeptEntryFacts m_Own;  // what an entry of this bundle records, for the seal and the sweep
  KeepingPlan m_Plan;
  std::unique_ptr<PKLKeptEntry> m_Entry;
  std::unique_ptr<PKLKeptEntryMaker> m_Maker;
  bool m_Complete;
};

// Whether and where this launch keeps the payload: nothing for a bundle that does not
// ask for it, under PKL_CACHE=off, or when the bundle records no digest for its payload
// or no cache folder is usable (then with a line).
std::optional<KeepingPlan> PlanKeeping(const PKLBundle& inBundle, const PKLTrustFindings& inTrust) {
  if (!inBundle.infoDictionary().boolForKey(PKLBundleLayout::kKeepUnpackedKey).value_or(false))
    return std::nullopt;
  const PKLCacheMode mode = PKLCurrentCacheMode();
  if (mode == PKLCacheMode::off) return std::nullopt;
  // The key covers what both containers hold, as the bundle records it; a record that
  // does not read is found damaged by the unpacking.
  if (inTrust.info.listUnreadable || inTrust.data.listUnreadable) return std::nullopt;
  if (!inTrust.data.digest) {
    PKLLaunchReport("not keeping the payload: the bundle records no digest of it");
    return std::nullopt;
  }
  CResult<PKLFolderPlace> cache = PKLUserCacheFolder(PKLCacheEnvironment::current());
  if (!cache) {
    PKLLaunchReport("not keeping the payload: " + cache.failure().Line());
    return std::nullopt;
  }
  return KeepingPlan{std::move(*cache),
                     PKLKeptEntry::keyFor(inTrust.info.digest, *inTrust.data.digest),
                     mode == PKLCacheMode::refresh};
}

// The kept entry in place, or a new one to make; nothing (the launch unpacks into a
// working folder) when another launch is making it or the cache has not the room.
std::unique_ptr<PKLDestination> KeptEntry(const PKLBundle& inBundle,
                                          const PKLTrustFindings& inTrust, KeepingPlan inPlan,
                                          const std::optional<PKLRoomNeeded>& inRoom) {
  // What an entry records of its bundle: identifier, name, the signer the policy
  // verified, the bundle's path.
  PKLKeptEntryFacts own;
  own.identifier = inBundle.bundleIdentifier();
  own.name = inBundle.bundleName();
  if (inTrust.signer) own.signer = CPublicKeyLine(*inTrust.signer);
  own.bundlePath = inBundle.bundlePath();
  if (!inPlan.refresh)
    if (std::unique_ptr<PKLKeptEntry> entry = PKLKeptEntry::open(inPlan.cache, inPlan.key))
      return std::make_unique<KeptEntryDestination>(std::move(own), std::move(inPlan),
                                                    std::move(entry), nullptr);
  if (std::optional<std::string> shortfall =
          inRoom ? PKLRoomShortfall(inPlan.cache.descriptor(), *inRoom) : std::nullopt) {
    PKLLaunchReport("not keeping the payload: no room in " + inPlan.cache.path() + ": " +
                    *shortfall);
    return nullptr;
  }
  CResult<std::unique_ptr<PKLKeptEntryMaker>> maker =
      PKLKeptEntryMaker::reserve(inPlan.cache, inPlan.key);
  if (!maker) PKLLaunchReport("not keeping the payload: " + maker.failure().Line());
  if (!maker || !*maker) return nullptr;
  return std::make_unique<KeptEntryDestination>(std::move(own), std::move(inPlan), nullptr,
                                                std::move(*maker));
}

// A new working folder, locked, in the first of the user's temporary places with room
// for the payload, made under the sweep lock; when none has the room, nothing is made.
CResult<std::unique_ptr<PKLDestination>> WorkingFolder(const std::optional<PKLRoomNeeded>& inRoom) {
  std::vector<std::string> skipped;
  CResult<PKLFolderPlace> userTemp =
      PKLUserTemporaryDirectory(PKLTemporaryEnvironment::current(), inRoom, &skipped);
  if (!userTemp && !skipped.empty()) {
    // context: each place looked at, as the no-room line names them.
    const std::string places = userTemp.failure().Line();
    return CFailure(CFailureKind::noRoom, 0, places, PKLNoRoomText(*inRoom, places));
  }
  for (const std::string& place : skipped)
    PKLLaunchReport("skipped " + place + " (no room for the payload)");
  if (!userTemp) return userTemp.failure();
  CFailure failure;
  std::unique_ptr<PKLWorkingFolder> folder = PKLWorkingFolder::reserve(*userTemp, failure);
  if (!folder || !folder->hold(failure)) {
    if (folder) folder->remove();
    return CFailureAs(CFailureKind::noWorkingFolder, failure);
  }
  return std::unique_ptr<PKLDestination>(
      std::make_unique<WorkingFolderDestination>(std::move(folder)));
}

}  // namespace

CResult<std::unique_ptr<PKLDestination>> PKLOpenDestination(const PKLBundle& inBundle,
                                                            const PKLTrustFindings& inTrust,
                                                            const PKLBundleRequirements& inNeeds) {
  const std::optional<PKLRoomNeeded> room = PKLRoomForPayload(inNeeds);
  if (std::optional<KeepingPlan> plan = PlanKeeping(inBundle, inTrust))
    if (std::unique_ptr<PKLDestination> entry =
            KeptEntry(inBundle, inTrust, std::move(*plan), room))
      return entry;
  return WorkingFolder(room);
}

}  // namespace veltomark_pkl
