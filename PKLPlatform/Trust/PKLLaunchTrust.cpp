#include "PKLPlatform/Trust/PKLLaunchTrust.h"

#include "PKLPlatform/Bundle/PKLBundle.h"
#include "PKLPlatform/Bundle/PKLBundleDigests.h"
#include "PKLPlatform/Bundle/PKLBundleLayout.h"

namespace veltomark_pkl {

PKLLaunchTrust PKLJudgeLaunch(const PKLBundle& inBundle) {
  PKLLaunchTrust trust;
  trust.policy = PKLCurrentTrustPolicy();
  if (trust.policy.state == PKLTrustPolicy::State::absent) return trust;
  if (trust.policy.state == PKLTrustPolicy::State::enforced) {
    // The containers are checked as they are inflated. Under the bundle's own launcher,
    // hashing the launcher (or its opener copy) proves nothing, since its bytes already
    // run, and the window module is checked as its copy is loaded: an installed opener
    // checks all three here.
    std::set<std::string> checkedElsewhere;
    for (const PKLBundleArchive& archive : inBundle.archives())
      checkedElsewhere.insert(archive.listedPath);
    if (inBundle.isMainBundle()) {
      checkedElsewhere.merge(PKLLauncherFiles(inBundle));
      checkedElsewhere.insert(PKLBundleLayout("").windowModule());
    }
    trust.verification = PKLVerifyOpenedBundle(inBundle, checkedElsewhere);
  }
  trust.refusal = PKLTrustRefusal(trust.policy, trust.verification);
  return trust;
}

PKLLaunchTrust& PKLLaunchedBundleTrust(const PKLBundle& inBundle) {
  static PKLLaunchTrust s_Trust = PKLJudgeLaunch(inBundle);
  return s_Trust;
}

}  // namespace veltomark_pkl
