// The launch's trust step: the user's trusted-keys policy asked about the bundle before
// anything is made or unpacked, and the digests its two containers are checked against:
// from the list the policy verified when there is a policy, else from Info.plist.
#pragma once

#include "PKLCore/Linux/Classes/PKLContainerDigestCheck.h"
#include "PKLStandard/Common/CResult.h"

namespace veltomark_pkl {

class PKLBundle;

// What the bundle records for its containers.
struct PKLContainerDigests {
  PKLRecordedDigest info;
  PKLRecordedDigest data;
};

// The digests, or the failure untrusted: detail the refusal ("unsigned", "unknown
// signer", "altered", "policy file unsafe"), context the first problem found.
CResult<PKLContainerDigests> PKLCheckTrust(const PKLBundle& inBundle);

}  // namespace veltomark_pkl
