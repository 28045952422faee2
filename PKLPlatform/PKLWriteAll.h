// Writing a whole text to a descriptor, for messages on the error stream.
#pragma once

#include <string>

namespace veltomark_pkl {

// Writes all of inText to inFd, going on after interruptions; false when the
// descriptor refuses it. Safe on any thread.
bool PKLWriteAll(int inFd, const std::string& inText);

}  // namespace veltomark_pkl
