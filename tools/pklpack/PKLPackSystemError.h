// Turns the current errno into the text of pklpack's one-line error messages.
#pragma once

#include <string>

namespace veltomark_pkl {

// "inWhat: <description of errno>", read at the time of the call.
std::string PKLPackErrnoMessage(const std::string& inWhat);

}  // namespace veltomark_pkl
