// Opening the bundle a pklpack command is given, in either physical form, through the
// bundle model the launcher reads: a folder, or one file ending in the one-file
// trailer. Main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "PKLPlatform/Bundle/PKLBundle.h"
#include "PKLStandard/Common/CResult.h"

namespace veltomark_pkl {

// The bundle at inPath; else the failure: there is none ("P is not a bundle (no
// Contents/Info.plist)", or why a one-file trailer or tar is damaged), or, with
// inNeedsInfo, why its Info.plist cannot be read.
CResult<std::unique_ptr<PKLBundle>> PKLPackOpenBundle(const std::string& inPath,
                                                      bool inNeedsInfo = true);

// A resource's container, open to read; nothing when the bundle has none; else the
// failure of opening it, which the archive's label goes with (PKLPackFailure).
CResult<std::optional<PKLBundleFileRange>> PKLPackOpenResource(const PKLBundle& inBundle,
                                                               PKLBundleResource inResource);

}  // namespace veltomark_pkl
