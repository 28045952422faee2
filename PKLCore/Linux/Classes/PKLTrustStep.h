// The launch's trust step: the verdict of the user's trusted-keys policy on the bundle
// (PKLLaunchTrust.h) told before anything is made or unpacked, and what its two
// containers are checked against while they are unpacked.
#pragma once

#include <optional>

#include "PKLCore/Linux/Classes/PKLContainerDigestCheck.h"
#include "PKLStandard/Common/CResult.h"
#include "PKLStandard/Linux/crypto/CEd25519.h"

namespace veltomark_pkl {

class PKLBundle;

// What the bundle records for its containers (from the list the policy verified, or
// without a policy from Info.plist), and the signer whose signature the policy verified.
struct PKLTrustFindings {
  PKLRecordedDigest info;
  PKLRecordedDigest data;
  // Under a policy: each container is checked, and one that differs is refused as altered.
  bool verified = false;
  std::optional<CEd25519PublicKey> signer;  // only under a policy that let the bundle through
};

// The findings, or the failure untrusted: detail the refusal ("unsigned", "unknown
// signer", "altered", "policy file unsafe"), context the first problem found.
CResult<PKLTrustFindings> PKLCheckTrust(const PKLBundle& inBundle);

}  // namespace veltomark_pkl
