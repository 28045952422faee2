/*
 * Formats errno, so call it before another library call changes it.
 */
#include "tools/pklpack/PKLPackSystemError.h"

#include <cerrno>
#include <cstring>

namespace veltomark_pkl {

std::string PKLPackErrnoMessage(const std::string& inWhat) {
  return inWhat + ": " + std::strerror(errno);
}

}  // namespace veltomark_pkl
