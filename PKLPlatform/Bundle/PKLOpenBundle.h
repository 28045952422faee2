// Opening a bundle a command is given, in either physical form, through the bundle
// model the launcher reads, with the failure said as a person reads it. Main thread.
#pragma once

#include <memory>
#include <string>

#include "PKLPlatform/Bundle/PKLBundle.h"
#include "PKLStandard/Common/CResult.h"

namespace veltomark_pkl {

// The bundle at inPath, or the failure (error 0) when there is none ("P is not a bundle
// (no Contents/Info.plist)", a damaged one-file trailer or tar) or, with inNeedsInfo,
// when its Info.plist cannot be read.
CResult<std::unique_ptr<PKLBundle>> PKLOpenGivenBundle(const std::string& inPath,
                                                       bool inNeedsInfo = true);

}  // namespace veltomark_pkl
