#include "PKLCore/Linux/Classes/PKLTrustStep.h"

#include "PKLPlatform/Bundle/PKLBundle.h"
#include "PKLPlatform/Bundle/PKLBundleVerification.h"
#include "PKLPlatform/Trust/PKLTrustPolicy.h"
#include "PKLStandard/Linux/crypto/CKeyText.h"

namespace veltomark_pkl {

namespace {

PKLRecordedDigest RecordIn(const PKLDigestList& inList, const PKLBundle& inBundle,
                           PKLBundleResource inResource) {
  PKLRecordedDigest recorded;
  const std::string path = inBundle.pathForResource(inResource);
  const std::string prefix = inBundle.bundlePath() + "/";
  if (path.rfind(prefix, 0) == 0)
    recorded.digest = PKLRecordedFileDigest(inList, path.substr(prefix.size()));
  return recorded;
}

// What Info.plist records, unverified.
PKLTrustFindings RecordedInInfo(const PKLBundle& inBundle) {
  return {
      PKLRecordedDigestOf(inBundle,
                          inBundle.pathForResource(PKLBundleResource::informationArchive)),
      PKLRecordedDigestOf(inBundle, inBundle.pathForResource(PKLBundleResource::payloadArchive)),
      std::nullopt};
}

}  // namespace

CResult<PKLTrustFindings> PKLCheckTrust(const PKLBundle& inBundle) {
  const PKLTrustPolicy policy = PKLCurrentTrustPolicy();
  if (policy.state == PKLTrustPolicy::State::absent) return RecordedInInfo(inBundle);
  if (policy.state == PKLTrustPolicy::State::unsafe)
    return CFailure(CFailureKind::untrusted, 0, policy.reason,
                    PKLTrustRefusal(policy, PKLBundleVerification()).value_or(""));
  const PKLBundleVerification verification = PKLVerifyBundle(inBundle.bundlePath());
  if (std::optional<std::string> refusal = PKLTrustRefusal(policy, verification)) {
    std::string problem;
    if (verification.signer && !policy.trusts(*verification.signer))
      problem = "signed by " + CPublicKeyFingerprint(*verification.signer);
    else if (!verification.problems.empty())
      problem = verification.problems.front();
    return CFailure(CFailureKind::untrusted, 0, problem, *refusal);
  }
  // The containers are then checked against the list that was verified, and a kept
  // entry records whose it is.
  PKLTrustFindings findings =
      verification.digests ? PKLTrustFindings{RecordIn(*verification.digests, inBundle,
                                                       PKLBundleResource::informationArchive),
                                              RecordIn(*verification.digests, inBundle,
                                                       PKLBundleResource::payloadArchive),
                                              std::nullopt}
                           : RecordedInInfo(inBundle);
  if (verification.signature == PKLBundleVerification::Signature::valid)
    findings.signer = verification.signer;
  return findings;
}

}  // namespace veltomark_pkl
