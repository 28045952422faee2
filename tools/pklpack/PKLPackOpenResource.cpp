/*
 * Opens one resource of a bundle and sorts the outcome into three cases.
 */
#include "tools/pklpack/PKLPackOpenResource.h"

#include <cerrno>

namespace veltomark_pkl {

CResult<std::optional<PKLBundleFileRange>> PKLPackOpenResource(const PKLBundle& inBundle,
                                                               PKLBundleResource inResource) {
  CResult<PKLBundleFileRange> range = inBundle.openResource(inResource);
  if (range) return std::optional<PKLBundleFileRange>(std::move(*range));
  // Absence is a success holding an empty optional, so callers must test both the result and its
  // value.
  if (range.failure().error == ENOENT) return std::optional<PKLBundleFileRange>();
  return range.failure();
}

}  // namespace veltomark_pkl
