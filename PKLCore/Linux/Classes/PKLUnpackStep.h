// The launch's unpacking into its destination: the information archive first, straight
// from its container with no window on screen (only its Info/ folder), then the payload
// (only Data/) by the payload worker, on a thread of its own while the progress window
// runs modally and reports 10, 40 and 100, or on the main thread without a window. Each
// container is checked against the digest the bundle records for it beside the
// unpacking. A container that is missing is no failure: nothing is unpacked from it.
// Main thread, except PKLExtractPayload.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "PKLCore/Linux/Classes/PKLTrustStep.h"
#include "PKLStandard/Common/CFailure.h"

namespace veltomark_pkl {

class PKLApplication;
class PKLBundle;
class PKLDestination;
class PKLProgressWindowController;

// Nothing when both archives were unpacked (or are missing); else the failure:
// infoArchive or payloadArchive (damaged, refused, the disk full, differing from its
// record, ...), untrusted (altered: under a policy, a container that differs from the
// verified list), or interrupted by a relayed signal. A container's digest is checked
// under a policy and where a kept entry is made.
std::optional<CFailure> PKLUnpack(PKLApplication& inApplication, const PKLBundle& inBundle,
                                  const PKLTrustFindings& inTrust,
                                  const PKLDestination& inDestination);

// What the payload worker found; written before it aborts the modal loop.
enum class PKLPayloadOutcome { pending, absent, unpacked, failed };

// The payload worker's task, kept alive by the worker thread while it runs.
struct PKLPayloadTask {
  const PKLBundle* Bundle = nullptr;  // the payload is its resource, in either form
  PKLRecordedDigest DataDigest;       // what it is checked against (nothing: no check)
  bool DigestVerified = false;        // a mismatch is an alteration the policy refuses
  std::string TemporaryFolderPath;    // the destination folder
  bool ReadOnly = false;              // a kept entry: no write bits
  std::shared_ptr<PKLProgressWindowController> ProgressController;  // may be null
  const std::atomic<bool>* cancel = nullptr;  // stops the unpacking when it turns true
  std::atomic<PKLPayloadOutcome> outcome{PKLPayloadOutcome::pending};
  CFailure failure;  // why, when failed (kind payloadArchive); written before the outcome
};

// The payload worker's body: decodes and unpacks the payload archive into the
// destination, checking it against its recorded digest on the side, reporting 10, 40
// and 100 to the controller through the main thread, and always ends the modal loop.
// A failure of its own (memory, the window module) is the task's failure too.
void PKLExtractPayload(PKLPayloadTask& ioTask, PKLApplication& inApplication);

}  // namespace veltomark_pkl
