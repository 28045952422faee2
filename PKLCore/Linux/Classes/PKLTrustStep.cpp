/*
 * Turns the trust verdict on a bundle into either an untrusted failure or the digests its two
 * archives are to be checked against. The verdict itself comes from PKLLaunchedBundleTrust. Where
 * the policy calls for file checks, the digests are taken from the verification's list; otherwise
 * they are those the bundle records, marked as not verified.
 */
#include "PKLCore/Linux/Classes/PKLTrustStep.h"

#include "PKLPlatform/Bundle/PKLBundle.h"
#include "PKLPlatform/Bundle/PKLBundleVerification.h"
#include "PKLPlatform/Trust/PKLLaunchTrust.h"
#include "PKLPlatform/Trust/PKLTrustPolicy.h"
#include "PKLStandard/Linux/crypto/CKeyText.h"

namespace veltomark_pkl {

namespace {

PKLRecordedDigest RecordIn(const PKLDigestList& inList, const PKLBundle& inBundle,
                           PKLBundleResource inResource) {
  PKLRecordedDigest recorded;
  // The list is searched by the archive's listedPath, not by its label.
  recorded.digest = PKLRecordedFileDigest(inList, inBundle.archive(inResource).listedPath);
  return recorded;
}

// What Info.plist records, unverified.
PKLTrustFindings RecordedInInfo(const PKLBundle& inBundle) {
  return {inBundle.recordedDigest(PKLBundleResource::informationArchive),
          inBundle.recordedDigest(PKLBundleResource::payloadArchive), false, std::nullopt};
}

}  // namespace

CResult<PKLTrustFindings> PKLCheckTrust(const PKLBundle& inBundle) {
  const PKLLaunchTrust& trust = PKLLaunchedBundleTrust(inBundle);
  const PKLBundleVerification& verification = trust.verification;
  if (trust.refusal) {
    // The first cause that applies is told: the policy file, then a signer the policy does not
    // trust, then the first verification problem. If none applies it stays empty, and PKLTellingOf
    // leaves out the parentheses.
    std::string problem;
    if (trust.policy.state == PKLTrustPolicy::State::unsafe)
      problem = trust.policy.failure.Line();
    else if (verification.signer && !trust.policy.trusts(*verification.signer))
      problem = "signed by " + CPublicKeyFingerprint(*verification.signer);
    else if (!verification.problems.empty())
      problem = verification.problems.front();
    return CFailure(CFailureKind::untrusted, 0, problem, *trust.refusal);
  }
  // Under a policy the containers are checked against the list that was verified, and a
  // kept entry records whose it is.
  if (!trust.checksFiles()) return RecordedInInfo(inBundle);
  const PKLDigestList list = verification.digests.value_or(PKLDigestList());
  PKLTrustFindings findings{RecordIn(list, inBundle, PKLBundleResource::informationArchive),
                            RecordIn(list, inBundle, PKLBundleResource::payloadArchive), true,
                            std::nullopt};
  // A signer can be present without a valid signature, as the refusal above tests it on its own,
  // so it is passed on only when the signature is valid.
  if (verification.signature == PKLBundleVerification::Signature::valid)
    findings.signer = verification.signer;
  return findings;
}

}  // namespace veltomark_pkl
