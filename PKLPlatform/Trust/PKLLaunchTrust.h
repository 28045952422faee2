// The trusted-keys policy's verdict on the launcher's own bundle, made once, before
// anything of the bundle is loaded: the window module is loaded under a policy only as
// a copy whose bytes match the verified list (PKLWindowModuleFile.h), and the
// containers are checked by the unpacking from the bytes it inflates, so the verdict
// does not read them. Main thread.
#pragma once

#include <optional>
#include <string>

#include "PKLPlatform/Bundle/PKLBundleVerification.h"
#include "PKLPlatform/Trust/PKLTrustPolicy.h"

namespace veltomark_pkl {

class PKLBundle;

struct PKLLaunchTrust {
  PKLTrustPolicy policy;
  // Made under an enforced policy only. The containers are left out of its problems, and
  // so, for the launcher's own bundle (PKLBundle::isMainBundle), are its launcher, opener
  // and window module; an installed opener has all of them checked.
  PKLBundleVerification verification;
  // PKLTrustRefusal's reason; nothing when the bundle may open.
  std::optional<std::string> refusal;

  // Whether the bundle's files are used only as far as they match verification.digests.
  bool checksFiles() const { return policy.state == PKLTrustPolicy::State::enforced; }
};

// The verdict on inBundle under the policy of this process's user.
PKLLaunchTrust PKLJudgeLaunch(const PKLBundle& inBundle);

// PKLJudgeLaunch of the bundle this process launches, made on the first call (every
// call names that bundle); what is found later of the bundle's files (the window
// module's copy) is added to it.
PKLLaunchTrust& PKLLaunchedBundleTrust(const PKLBundle& inBundle);

}  // namespace veltomark_pkl
