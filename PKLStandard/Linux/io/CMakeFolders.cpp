#include "PKLStandard/Linux/io/CMakeFolders.h"

#include <sys/stat.h>

#include <cerrno>

#include "PKLStandard/Linux/io/CUniqueFd.h"

namespace veltomark_pkl {

bool MakeFolders(const std::string& inPath, int inStart, mode_t inMode) {
  if (inPath.empty()) {
    errno = ENOENT;
    return false;
  }
  const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  CUniqueFd current(inPath[0] == '/' ? open("/", flags) : openat(inStart, ".", flags));
  if (!current.IsValid()) return false;
  std::size_t begin = 0;
  while (begin < inPath.size()) {
    std::size_t end = inPath.find('/', begin);
    if (end == std::string::npos) end = inPath.size();
    if (end > begin) {
      const std::string component = inPath.substr(begin, end - begin);
      int made = mkdirat(current.Get(), component.c_str(), inMode);
      int error = errno;
      current.Reset(openat(current.Get(), component.c_str(), flags));
      if (!current.IsValid()) {
        // The creation's reason says more than the open's (EACCES, ENOSPC, EROFS).
        if (made != 0 && error != EEXIST) errno = error;
        return false;
      }
    }
    begin = end + 1;
  }
  return true;
}

}  // namespace veltomark_pkl
