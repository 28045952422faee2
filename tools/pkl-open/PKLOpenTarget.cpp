#include "tools/pkl-open/PKLOpenTarget.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace veltomark_pkl {

std::unique_ptr<PKLBundle> PKLOpenTargetBundle(const std::string& inOperand,
                                               std::string& outReason) {
  std::unique_ptr<char, decltype(&std::free)> real(realpath(inOperand.c_str(), nullptr),
                                                   &std::free);
  if (!real) {
    outReason = inOperand + ": " + std::strerror(errno);
    return nullptr;
  }
  const std::string path = real.get();
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    outReason = inOperand + ": " + std::strerror(errno);
    return nullptr;
  }
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
    outReason = inOperand + ": neither a folder nor a file";
    return nullptr;
  }
  if (std::unique_ptr<PKLBundle> bundle = PKLBundle::bundleWithPath(path)) return bundle;
  // A plain file: the opener of a folder bundle stands for it; any other file is no
  // bundle (a flat folder of programs is not taken for one).
  std::unique_ptr<PKLBundle> holder = PKLBundle::bundleForExecutable(path);
  if (holder && holder->resourcePath() != holder->bundlePath()) return holder;
  outReason = inOperand + ": not a bundle (neither a folder nor a one-file bundle)";
  return nullptr;
}

}  // namespace veltomark_pkl
