#include "PKLPlatform/Bundle/PKLOpenBundle.h"

namespace veltomark_pkl {

CResult<std::unique_ptr<PKLBundle>> PKLOpenGivenBundle(const std::string& inPath,
                                                       bool inNeedsInfo) {
  std::unique_ptr<PKLBundle> bundle = PKLBundle::bundleWithPath(inPath);
  if (!bundle || bundle->infoState() == PKLBundle::InfoState::absent)
    return CFailure(CFailureKind::system, 0, "",
                    bundle && bundle->isOneFile()
                        ? inPath + " is not a bundle (" + bundle->infoFailure().Line() + ")"
                        : inPath + " is not a bundle (no Contents/Info.plist)");
  if (inNeedsInfo && bundle->infoState() == PKLBundle::InfoState::unreadable)
    return CFailure(CFailureKind::system, 0, "", bundle->infoFailure().Line());
  return bundle;
}

}  // namespace veltomark_pkl
