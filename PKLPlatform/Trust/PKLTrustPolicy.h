// The user's trusted-keys policy: $XDG_CONFIG_HOME/veltopkl/trusted-keys ($HOME/.config
// when XDG_CONFIG_HOME is not an absolute path), one public key line each, comments
// allowed. It is in force when the file exists and names at least one key; the
// launcher then opens only bundles signed by one of them. A file that is not the
// user's own, that others may write (or replace, through its folder or any folder on
// the way to it), that is not a plain file, or that holds a line that is no key is
// never guessed past, and neither is anything but its absence that stops the read: the
// policy is then unsafe and nothing opens. Any thread, except PKLCurrentTrustPolicy (which reads
// the environment and the passwd entry): main thread.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "PKLPlatform/Bundle/PKLBundleVerification.h"
#include "PKLStandard/Common/CFailure.h"
#include "PKLStandard/Linux/crypto/CEd25519.h"

namespace veltomark_pkl {

struct PKLTrustPolicy {
  enum class State {
    absent,    // no file, or a file without keys: every bundle opens as it would
    enforced,  // keys holds at least one key
    unsafe,    // the file cannot be relied on; failure says why
  };
  State state = State::absent;
  std::string path;  // the file looked for
  std::vector<CEd25519PublicKey> keys;
  // Why the policy is unsafe: the file or folder that cannot be relied on (context), the
  // errno of a call that failed on it, or 0 and what is wrong with it (detail).
  CFailure failure;

  bool trusts(const CEd25519PublicKey& inKey) const;
};

// Where the policy file lies for these variables; nothing when neither names an
// absolute folder.
std::optional<std::string> PKLTrustedKeysPath(const std::optional<std::string>& inXdgConfigHome,
                                              const std::optional<std::string>& inHome);

// The policy of the file at inPath for the user inUid.
PKLTrustPolicy PKLReadTrustPolicy(const std::string& inPath, uid_t inUid);

// The policy of this process's user, from its environment (the passwd entry's home
// folder when HOME is not set).
PKLTrustPolicy PKLCurrentTrustPolicy();

// Why the policy refuses a bundle so verified ("policy file unsafe", "unsigned",
// "unknown signer" or "altered"), or nothing when it may open: always nothing when the
// policy is absent.
std::optional<std::string> PKLTrustRefusal(const PKLTrustPolicy& inPolicy,
                                           const PKLBundleVerification& inVerification);

}  // namespace veltomark_pkl
