// Assembles a published release beside the installed bundle from what the installed
// files already hold and what is fetched: the block index's head (checked against the
// feed), its sections (made from the installed files where they hold the same pieces,
// else fetched and checked against the head), then the pieces neither the installed
// files nor an interrupted run hold, fetched with range requests (several per request,
// the whole file where the server serves no ranges) and written into the part file as
// they arrive, so that a run that is killed leaves them for the next run to go on from.
// Last, one pass in the file's order (two threads taking its runs in turn) takes the
// other pieces from the installed files and checks each fetched piece against its hash;
// behind it the whole file is checked against the feed's SHA-256 and, when asked, given
// byte ranges of it are hashed too. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "PKLPlatform/Bundle/PKLBundleDigests.h"
#include "PKLPlatform/Update/PKLHttpClient.h"
#include "PKLStandard/Common/CFailure.h"
#include "PKLStandard/Linux/crypto/CSha256.h"
#include "PKLStandard/Linux/io/CByteSource.h"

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
  // Called once every byte of the new file is in the part file, while its digest is still
  // being computed: what reads it whole may start then.
  std::function<void()> written;
  // Byte ranges of the new file whose own SHA-256 is wanted too, told from the planned
  // file before it is assembled (each byte then lies in the part file or an installed
  // file): they are hashed behind the copy, beside the whole file's digest.
  std::function<std::vector<PKLByteRange>(const CByteSource& inPlanned)> ranges;
  // With ranges, called exactly once before PKLFetchRelease returns (on its thread), as
  // soon as those ranges are hashed: the digest of each range hashed whole from the part
  // file, none when the copy failed.
  std::function<void(PKLRangeDigests)> hashed;
};

// Makes plan.partFile the new file, every piece checked and the whole of it matching the
// feed's SHA-256; not flushed to the disk (the caller flushes it before putting it in
// place). The failure otherwise: a damage failure (EBADMSG) when
// what was served does not match what the feed promised, and the part files are worth
// nothing to the next run; any other (the network, the server, the disk) leaves them
// worth keeping.
std::optional<CFailure> PKLFetchRelease(const PKLFetchPlan& inPlan, PKLHttpClient& ioClient,
                                        PKLFetchProgress& outProgress);

}  // namespace veltomark_pkl
