// The bundle pkl-open is given: a folder (Name.app), a one-file bundle, or a link to
// either, taken by its real path; also the opener inside a folder bundle (Name.app/Name,
// Name.app/Contents/MacOS/Name), which stands for its bundle. Nothing of the bundle is
// run or loaded to find it. Main thread.
#pragma once

#include <memory>
#include <string>

#include "PKLPlatform/Bundle/PKLBundle.h"
#include "PKLStandard/Common/CResult.h"

namespace veltomark_pkl {

// The bundle at inOperand; when there is none, the failure (context: inOperand) with the
// errno of the call that failed, or 0 and why it is no bundle.
CResult<std::unique_ptr<PKLBundle>> PKLOpenTargetBundle(const std::string& inOperand);

}  // namespace veltomark_pkl
