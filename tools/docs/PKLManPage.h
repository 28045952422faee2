// The manual pages pklpack(1) and pkl-open(1), made from the programs' own command
// tables and usage texts, so that a page cannot tell another command line than --help.
#pragma once

#include <string>

namespace veltomark_pkl {

// The roff source of pklpack(1): its synopsis is the usage text, and each row of the
// command table is a section with its options.
std::string PKLPackManPage(const std::string& inVersion);

// The roff source of pkl-open(1).
std::string PKLOpenManPage(const std::string& inVersion);

// inText with roff's special characters escaped (backslashes, hyphens, a leading dot
// or quote).
std::string PKLRoffEscaped(const std::string& inText);

}  // namespace veltomark_pkl
