// The launch's resolution of the program to start from the destination folder: Info/
// Startup.xml's Exec, read as CStartupExec.h says ("$Data$" replaced by the payload
// folder; a lower-case ".app" bundle replaced by its executable), or else the first
// entry of the payload folder the user may execute, in the order the folder lists
// them (a bundle there by its executable). Any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace veltomark_pkl {

struct PKLProgram {
  std::optional<std::string> path;  // nothing: no program found
  // The one-element list holding Param when Exec is not empty; else nothing.
  std::optional<std::vector<std::string>> params;
};

PKLProgram PKLResolveProgram(const std::string& inFolder);

}  // namespace veltomark_pkl
