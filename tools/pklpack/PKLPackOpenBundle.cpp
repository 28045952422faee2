#include "tools/pklpack/PKLPackOpenBundle.h"

namespace veltomark_pkl {

std::unique_ptr<PKLBundle> PKLPackOpenBundle(const std::string& inPath, std::string& outError) {
  std::unique_ptr<PKLBundle> bundle = PKLBundle::bundleWithPath(inPath);
  if (!bundle || bundle->infoState() == PKLBundle::InfoState::absent) {
    outError = inPath + " is not a bundle (no Contents/Info.plist)";
    return nullptr;
  }
  if (bundle->infoState() == PKLBundle::InfoState::unreadable) {
    outError = bundle->infoReason();
    return nullptr;
  }
  return bundle;
}

}  // namespace veltomark_pkl
