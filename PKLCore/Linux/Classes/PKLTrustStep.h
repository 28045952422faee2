// The launch's trust step: the user's trusted-keys policy asked about the bundle before
// anything is made or unpacked, and the digests its two containers are checked against:
// from the list the policy verified when there is a policy, else from Info.plist.
#pragma once

#include <optional>

#include "PKLCore/Linux/Classes/PKLContainerDigestCheck.h"
#include "PKLStandard/Common/CResult.h"
#include "PKLStandard/Linux/crypto/CEd25519.h"

namespace veltomark_pkl {

class PKLBundle;

// What the bundle records for its containers, and the signer whose signature the policy
// verified.
struct PKLTrustFindings {
  PKLRecordedDigest info;
  PKLRecordedDigest data;
  std::optional<CEd25519PublicKey> signer;  // only under a policy that let the bundle through
};

// The findings, or the failure untrusted: detail the refusal ("unsigned", "unknown
// signer", "altered", "policy file unsafe"), context the first problem found.
CResult<PKLTrustFindings> PKLCheckTrust(const PKLBundle& inBundle);

}  // namespace veltomark_pkl
