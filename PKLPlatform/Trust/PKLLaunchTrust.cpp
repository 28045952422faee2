#include "PKLPlatform/Trust/PKLLaunchTrust.h"

#include "PKLPlatform/Bundle/PKLBundle.h"

namespace veltomark_pkl {

PKLLaunchTrust PKLJudgeLaunch(const PKLBundle& inBundle) {
  PKLLaunchTrust trust;
  trust.policy = PKLCurrentTrustPolicy();
  if (trust.policy.state == PKLTrustPolicy::State::absent) return trust;
  if (trust.policy.state == PKLTrustPolicy::State::enforced) {
    std::set<std::string> containers;
    for (const PKLBundleArchive& archive : inBundle.archives())
      containers.insert(archive.listedPath);
    trust.verification = PKLVerifyOpenedBundle(inBundle, containers);
  }
  trust.refusal = PKLTrustRefusal(trust.policy, trust.verification);
  return trust;
}

PKLLaunchTrust& PKLLaunchedBundleTrust(const PKLBundle& inBundle) {
  static PKLLaunchTrust s_Trust = PKLJudgeLaunch(inBundle);
  return s_Trust;
}

}  // namespace veltomark_pkl
