/*
 * Turns the results of the bundle model into plain return values with an error text for the caller
 * to print.
 */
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

// False has two meanings, told apart by outError: empty when the bundle has no such resource,
// filled when opening it failed. outRange is written only on true.
bool PKLPackOpenResource(const PKLBundle& inBundle, PKLBundleResource inResource,
                         PKLBundleFileRange& outRange, std::string& outError) {
  // Cleared first, so that text from an earlier call cannot make a missing resource look like a
  // failure.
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
