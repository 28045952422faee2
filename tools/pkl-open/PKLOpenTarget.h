// The bundle pkl-open is given: a folder (Name.app), a one-file bundle, or a link to
// either, taken by its real path; also the opener inside a folder bundle (Name.app/Name,
// Name.app/Contents/MacOS/Name), which stands for its bundle. Nothing of the bundle is
// run or loaded to find it. Main thread.
#pragma once

#include <memory>
#include <string>

#include "PKLPlatform/Bundle/PKLBundle.h"

namespace veltomark_pkl {

// The bundle at inOperand; null, with outReason ("path: why"), when there is none.
std::unique_ptr<PKLBundle> PKLOpenTargetBundle(const std::string& inOperand,
                                               std::string& outReason);

}  // namespace veltomark_pkl
