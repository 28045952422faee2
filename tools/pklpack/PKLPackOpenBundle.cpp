#include "tools/pklpack/PKLPackOpenBundle.h"

#include <cerrno>

#include "tools/pklpack/PKLPackSystemError.h"

namespace veltomark_pkl {

CResult<std::unique_ptr<PKLBundle>> PKLPackOpenBundle(const std::string& inPath, bool inNeedsInfo) {
  std::unique_ptr<PKLBundle> bundle = PKLBundle::bundleWithPath(inPath);
  if (!bundle || bundle->infoState() == PKLBundle::InfoState::absent) {
    if (bundle && bundle->isOneFile())
      return CFailure(CFailureKind::system, bundle->infoFailure().error, "",
                      inPath + " is not a bundle (" + bundle->infoFailure().Line() + ")");
    return PKLPackBadInput(inPath + " is not a bundle (no Contents/Info.plist)");
  }
  if (inNeedsInfo && bundle->infoState() == PKLBundle::InfoState::unreadable)
    return bundle->infoFailure();
  return bundle;
}

CResult<std::optional<PKLBundleFileRange>> PKLPackOpenResource(const PKLBundle& inBundle,
                                                               PKLBundleResource inResource) {
  CResult<PKLBundleFileRange> range = inBundle.openResource(inResource);
  if (range) return std::optional<PKLBundleFileRange>(std::move(*range));
  if (range.failure().error == ENOENT) return std::optional<PKLBundleFileRange>();
  return range.failure();
}

}  // namespace veltomark_pkl
