// The launch's resolution of the program to start from the destination folder: Info/
// Startup.xml, when it reads, and the payload folder Data, chosen between as
// CStartupProgram.h says. Any thread.
#pragma once

#include <string>

#include "PKLStandard/Common/CStartupProgram.h"

namespace veltomark_pkl {

using PKLProgram = CStartupProgram;

PKLProgram PKLResolveProgram(const std::string& inFolder);

}  // namespace veltomark_pkl
