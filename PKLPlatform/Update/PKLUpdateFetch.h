// Assembles a published release beside the installed bundle from what the installed
// files already hold and what is fetched: the block index's head (checked against the
// feed), its sections (made from the installed files where they hold the same pieces,
// else fetched and checked against the head), then every piece, taken from the installed
// files, from what an interrupted run left, or fetched with range requests (several per
// request, the whole file where the server serves no ranges), each checked against its
// hash as it lands; then the whole file against the feed's SHA-256. What is
// fetched is written into the part files as it arrives, so a run that is killed leaves
// them for the next run to go on from. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "PKLPlatform/Update/PKLHttpClient.h"
#include "PKLStandard/Linux/crypto/CSha256.h"

namespace veltomark_pkl {

struct PKLFetchProgress {
  std::uint64_t total = 0;    // bytes of the new file
  std::uint64_t reused = 0;   // taken from the installed files or an earlier run
  std::uint64_t fetched = 0;  // fetched now
};

struct PKLFetchPlan {
  std::string fileUrl;
  std::string indexUrl;
  std::uint64_t fileSize = 0;
  CSha256Digest sha256{};
  std::uint64_t indexHeadLength = 0;
  CSha256Digest indexHeadSha256{};
  std::vector<std::string> sources;  // the installed bundle's files
  std::string partFile;              // the new file, made or gone on from
  std::string partIndex;             // the fetched parts of the block index
  std::function<void(const PKLFetchProgress&)> progress;
};

// Why a fetch failed: the part files are worth keeping for the next run (the network,
// the server, the disk) or not (what was served does not match what the feed promised).
struct PKLFetchFailure {
  std::string reason;
  bool keepParts = true;
};

// Makes plan.partFile the new file, every piece checked and on disk. False, with the
// failure.
bool PKLFetchRelease(const PKLFetchPlan& inPlan, PKLHttpClient& ioClient,
                     PKLFetchProgress& outProgress, PKLFetchFailure& outFailure);

// Whether plan.partFile has the feed's SHA-256 (the last check of a fetched release; any
// thread). False, with the failure.
bool PKLCheckReleaseDigest(const PKLFetchPlan& inPlan, PKLFetchFailure& outFailure);

}  // namespace veltomark_pkl
