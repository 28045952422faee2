// pklpack's bash completion, made from its command table: the commands, the second word
// of two-word commands, each command's options, files for path options and operands,
// folders for those whose value is a DIR.
#pragma once

#include <string>

namespace veltomark_pkl {

// A script for bash-completion's completions folder, defining _pklpack.
std::string PKLPackBashCompletion();

}  // namespace veltomark_pkl
