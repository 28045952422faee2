// The launcher's kept payloads: whether a launch keeps its payload, and the warm launch
// from a kept entry.
#include <ctime>

#include "PKLCore/Linux/Classes/PKLCore.h"
#include "PKLPlatform/Bundle/PKLBundle.h"
#include "PKLPlatform/Cache/PKLCacheFolder.h"
#include "PKLPlatform/Cache/PKLCacheSweep.h"
#include "PKLStandard/Linux/crypto/CKeyText.h"

namespace veltomark_pkl {

std::optional<PKLKeepingPlan> PKLCore::keepingPlan() {
  const PKLBundle& bundle = PKLBundle::mainBundle();
  if (!bundle.infoDictionary().boolForKey(PKLBundleLayout::kKeepUnpackedKey).value_or(false))
    return std::nullopt;
  const PKLCacheMode mode = PKLCurrentCacheMode();
  if (mode == PKLCacheMode::off) return std::nullopt;
  // The key covers what both containers hold, as the bundle records it; a record that
  // does not read is found damaged by the unpacking.
  const PKLRecordedDigest info =
      recordedDigestOf(bundle, bundle.pathForResource(PKLBundleResource::informationArchive));
  const PKLRecordedDigest data =
      recordedDigestOf(bundle, bundle.pathForResource(PKLBundleResource::payloadArchive));
  if (info.listUnreadable || data.listUnreadable) return std::nullopt;
  if (!data.digest) {
    PKLCoreReport("not keeping the payload: the bundle records no digest of it");
    return std::nullopt;
  }
  std::string reason;
  std::optional<PKLFolderPlace> cache = PKLUserCacheFolder(PKLCacheEnvironment::current(), reason);
  if (!cache) {
    PKLCoreReport("not keeping the payload: no usable cache folder: " + reason);
    return std::nullopt;
  }
  return PKLKeepingPlan{std::move(*cache), PKLKeptEntry::keyFor(info.digest, *data.digest),
                        mode == PKLCacheMode::refresh};
}

void PKLCore::runFromKeptEntry(PKLApplication& inApplication, std::unique_ptr<PKLKeptEntry> inEntry,
                               const PKLKeepingPlan& inPlan) {
  // Nothing to unpack and nothing to wait for: no window, no pause, no working folder.
  // The program inherits the entry's shared lock, so no sweep removes the entry while it
  // runs.
  _workingFolderLock = inEntry->lockDescriptor();
  PKLLaunchResult result;
  std::optional<std::string> program;
  if (inApplication.signalRelay().pendingSignal() != 0) {
    result.kind = PKLLaunchResult::Kind::interrupted;
  } else {
    std::optional<std::vector<std::string>> params;
    program = executableFileAtTemporaryFolder(inEntry->path(), &params);
    // An incomplete entry the system has had time to write back is completed while the
    // program runs.
    inEntry->startCompletion();
    result = executeFile(program, params);
    reportLaunch(inApplication, result, program);
    finishEntryCompletion(*inEntry);
  }
  _workingFolderLock = -1;
  inEntry.reset();
  sweepCache(inPlan);
  terminateWith(inApplication, result);
}

void PKLCore::finishEntryCompletion(PKLKeptEntry& inEntry) {
  std::string reason;
  if (inEntry.finishCompletion(reason)) return;
  PKLCoreReport(std::string("the kept payload is not complete, ") +
                (inEntry.usableUntilRestart() ? "a launch after a restart" : "a later launch") +
                " unpacks it again: " + reason);
}

PKLKeptEntryFacts PKLCore::ownEntryFacts() const {
  const PKLBundle& bundle = PKLBundle::mainBundle();
  PKLKeptEntryFacts facts;
  facts.identifier = bundle.bundleIdentifier();
  facts.name = bundle.bundleName();
  if (_verifiedSigner) facts.signer = CPublicKeyLine(*_verifiedSigner);
  facts.bundlePath = bundle.bundlePath();
  return facts;
}

void PKLCore::sweepCache(const PKLKeepingPlan& inPlan) {
  PKLSweepCache(inPlan.cache, ownEntryFacts(), inPlan.key, std::time(nullptr));
}

}  // namespace veltomark_pkl
