// The launch's first step: the bundle's identity and its single-instance guard, before
// anything else happens. Main thread.
#pragma once

#include <memory>

#include "PKLPlatform/Places/PKLInstanceLock.h"
#include "PKLStandard/Common/CResult.h"

namespace veltomark_pkl {

class PKLBundle;

// The instance lock of inBundle's identifier, held until the result goes (and by the
// program that inherits it); null, letting the launch go on, when the bundle has no
// identifier, there is no temporary place for it (the launch stops at its working
// folder then) or the lock cannot be taken (said in a line). The failure
// otherInstance (context: the identifier) when another process holds it.
CResult<std::unique_ptr<PKLInstanceLock>> PKLTakeInstanceLock(const PKLBundle& inBundle);

}  // namespace veltomark_pkl
