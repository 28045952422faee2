// The window module of a bundle as a file the dynamic loader can open. In the folder
// form it is Contents/PlugIns/pklgtk.so itself; in the one-file form its bytes are
// copied into an anonymous memory file (memfd) or, where the system refuses an
// executable one, into a private file made new (O_EXCL | O_NOFOLLOW) in the user's
// temporary place and unlinked at once; either is then loaded through
// /proc/self/fd/N. The descriptor stays open for the life of the process. Under a
// trusted-keys policy the module of either form is loaded only as such a copy, and only
// when the bytes copied are the ones the verified list records. Main thread, before the
// window system is loaded.
#pragma once

#include <optional>
#include <string>

#include "PKLStandard/Common/CResult.h"
#include "PKLStandard/Linux/crypto/CSha256.h"

namespace veltomark_pkl {

class PKLBundle;

// The path to load; the failure when the one-file bundle has no module or it cannot be
// copied (the system's). With inRequired (under a policy: the digest the verified list
// records, nothing when it lists none), the module of either form is copied and the copy
// loaded only when its bytes have that digest; otherwise an untrusted failure (EBADMSG,
// context: the module's path in the bundle), which refuses the bundle as altered.
CResult<std::string> PKLLoadableWindowModule(const PKLBundle& inBundle,
                                             const std::optional<CSha256Digest>* inRequired);

}  // namespace veltomark_pkl
