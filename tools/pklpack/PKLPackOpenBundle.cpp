#include "tools/pklpack/PKLPackOpenBundle.h"

#include <cerrno>

#include "PKLStandard/Common/CFailure.h"

namespace veltomark_pkl {

std::unique_ptr<PKLBundle> PKLPackOpenBundle(const std::string& inPath, bool inNeedsInfo,
                                             std::string& outError) {
  std::unique_ptr<PKLBundle> bundle = PKLBundle::bundleWithPath(inPath);
  if (!bundle || bundle->infoState() == PKLBundle::InfoState::absent) {
    outError = bundle && bundle->isOneFile()
                   ? inPath + " is not a bundle (" + bundle->infoReason() + ")"
                   : inPath + " is not a bundle (no Contents/Info.plist)";
    return nullptr;
  }
  if (inNeedsInfo && bundle->infoState() == PKLBundle::InfoState::unreadable) {
    outError = bundle->infoReason();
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
  std::string reason;
  if (inBundle.openResource(inResource, outRange, reason)) return true;
  if (errno == ENOENT) return false;
  // Told as the unpacking tells its failures.
  const std::string path = inBundle.archive(inResource).label;
  CFailure failure;
  failure.Set(errno, path);
  outError = path + ": " + failure.Describe(path);
  return false;
}

}  // namespace veltomark_pkl
