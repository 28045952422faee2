// Opening a resource's container of the bundle a pklpack command reads (the bundle itself
// is opened by PKLOpenGivenBundle). Main thread.
#pragma once

#include <optional>

#include "PKLPlatform/Bundle/PKLBundle.h"
#include "PKLStandard/Common/CResult.h"

namespace veltomark_pkl {

// A resource's container, open to read; nothing when the bundle has none; else the
// failure of opening it, which the archive's label goes with (PKLPackFailure).
CResult<std::optional<PKLBundleFileRange>> PKLPackOpenResource(const PKLBundle& inBundle,
                                                               PKLBundleResource inResource);

}  // namespace veltomark_pkl
