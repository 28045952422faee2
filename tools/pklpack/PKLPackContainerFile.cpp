#include "tools/pklpack/PKLPackContainerFile.h"

#include <fcntl.h>
#include <unistd.h>

#include "PKLStandard/Linux/archive/CContainerCodec.h"
#include "PKLStandard/Linux/io/CUniqueFd.h"
#include "tools/pklpack/PKLPackSystemError.h"

namespace veltomark_pkl {

namespace {

bool Convert(bool (*inCodec)(int, int), const std::string& inFrom, const std::string& inTo,
             mode_t inMode, std::string& outError) {
  CUniqueFd from(open(inFrom.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!from.IsValid()) {
    outError = PKLPackErrnoMessage(inFrom);
    return false;
  }
  CUniqueFd to(open(inTo.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, inMode));
  if (!to.IsValid()) {
    outError = PKLPackErrnoMessage("cannot create " + inTo);
    return false;
  }
  if (inCodec(from.Get(), to.Get()) && close(to.Release()) == 0) return true;
  outError = PKLPackErrnoMessage("cannot write " + inTo);
  unlink(inTo.c_str());
  return false;
}

}  // namespace

bool PKLPackEncodeContainer(const std::string& inSource, const std::string& inContainer,
                            std::string& outError) {
  return Convert(EncodeContainer, inSource, inContainer, 0644, outError);
}

}  // namespace veltomark_pkl
