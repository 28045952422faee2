#include "PKLPlatform/Trust/PKLLaunchTrust.h"

#include "PKLPlatform/Bundle/PKLBundle.h"
#include "PKLPlatform/Bundle/PKLBundleLayout.h"
#include "PKLStandard/Linux/io/CPath.h"

namespace veltomark_pkl {

PKLLaunchTrust PKLJudgeLaunch(const PKLBundle& inBundle) {
  PKLLaunchTrust trust;
  trust.policy = PKLCurrentTrustPolicy();
  if (trust.policy.state == PKLTrustPolicy::State::absent) return trust;
  if (trust.policy.state == PKLTrustPolicy::State::enforced) {
    const std::string resources = PKLBundleLayout("").resources();
    std::set<std::string> containers;
    for (PKLBundleResource resource :
         {PKLBundleResource::informationArchive, PKLBundleResource::payloadArchive})
      containers.insert(
          PKLPathByAppendingComponent(resources, PKLBundleLayout::resourceName(resource)));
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
