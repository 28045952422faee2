#include "PKLStandard/Linux/io/CNewFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "PKLStandard/Linux/io/CUniqueFd.h"
#include "PKLStandard/Linux/io/CWriteAll.h"

namespace veltomark_pkl {

bool WriteNewFile(const std::string& inPath, std::string_view inBytes, mode_t inMode,
                  CNewFileOptions inOptions) {
  CUniqueFd fd(open(inPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, inMode));
  if (!fd.IsValid()) return false;
  bool written = WriteAll(fd.Get(), inBytes) &&
                 (!inOptions.exactMode || fchmod(fd.Get(), inMode) == 0) &&
                 (!inOptions.flushed || fsync(fd.Get()) == 0);
  if (close(fd.Release()) != 0) written = false;
  if (written) return true;
  const int error = errno;
  unlink(inPath.c_str());
  errno = error;
  return false;
}

}  // namespace veltomark_pkl
