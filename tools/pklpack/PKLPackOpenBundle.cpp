#include "tools/pklpack/PKLPackOpenBundle.h"

#include <cerrno>

#include "PKLStandard/Common/CFailure.h"

namespace veltomark_pkl {

std::unique_ptr<PKLBundle> PKLPackOpenBundle(const std::string& inPath, bool inNeedsInfo,
                                             std::string& outError) {
  std::unique_ptr<PKLBundle> bundle = PKLBundle::bundleWithPath(inPath);
  if (!bundle || bundle->infoState() == PKLBundle::InfoState::absent) {
    outError = bundle && bundle->isOneFile()
                   ? inPath + " is not a bundle (" + bundle->infoFailure().Line() + ")"
                   : inPath + " is not a bundle (no Contents/Info.plist)";
    return nullptr;
  }
  if (inNeedsInfo && bundle->infoState() == PKLBundle::InfoState::unreadable) {
    outError = bundle->infoFailure().Line();
    return nullptr;
  }
  return bundle;
}

std::unique_ptr<PKLBundle> PKLPackOpenBundle(const std::string& inPath, std::string& outError) {
  return PKLPackOpenBundle(inPath, true, outError);
}

bool PKLPackOpenResource(const PKLBundle& inBundle, PKLBundleResource inResource,
                         PKLBundleFileRange& outRange, std::string& outError) {
  outError.clear();
  CResult<PKLBundleFileRange> range = inBundle.openResource(inResource);
  if (range) {
    outRange = std::move(*range);
    return true;
  }
  if (range.failure().error == ENOENT) return false;
  // Told as the unpacking tells its failures.
  const std::string path = inBundle.archive(inResource).label;
  outError = path + ": " + range.failure().Describe(path);
  return false;
}

}  // namespace veltomark_pkl
