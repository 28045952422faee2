#include "tools/pkl-open/PKLOpenTarget.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace veltomark_pkl {

CResult<std::unique_ptr<PKLBundle>> PKLOpenTargetBundle(const std::string& inOperand) {
  auto none = [&](const char* inWhy) {
    return CFailure(CFailureKind::system, 0, inOperand, inWhy);
  };
  std::unique_ptr<char, decltype(&std::free)> real(realpath(inOperand.c_str(), nullptr),
                                                   &std::free);
  if (!real) return CFailure(CFailureKind::system, errno, inOperand);
  const std::string path = real.get();
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return CFailure(CFailureKind::system, errno, inOperand);
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return none("neither a folder nor a file");
  if (std::unique_ptr<PKLBundle> bundle = PKLBundle::bundleWithPath(path)) return bundle;
  // A plain file: the opener of a folder bundle stands for it; any other file is no
  // bundle (a flat folder of programs is not taken for one).
  std::unique_ptr<PKLBundle> holder = PKLBundle::bundleForExecutable(path);
  if (holder && holder->resourcePath() != holder->bundlePath()) return holder;
  return none("not a bundle (neither a folder nor a one-file bundle)");
}

}  // namespace veltomark_pkl
