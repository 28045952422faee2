#include "tools/pklpack/PKLPackOpenBundle.h"

#include <cerrno>

#include "PKLPlatform/Bundle/PKLOpenBundle.h"
#include "PKLStandard/Common/CFailure.h"

namespace veltomark_pkl {

std::unique_ptr<PKLBundle> PKLPackOpenBundle(const std::string& inPath, bool inNeedsInfo,
                                             std::string& outError) {
  CResult<std::unique_ptr<PKLBundle>> bundle = PKLOpenGivenBundle(inPath, inNeedsInfo);
  if (!bundle) {
    outError = bundle.failure().Line();
    return nullptr;
  }
  return std::move(*bundle);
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
