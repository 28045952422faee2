// The launch of a bundle as a process's whole work, for a thin main: the launcher's own
// (its bundle found from its executable) or one given a bundle to open.
#pragma once

#include <string>

#include "PKLPlatform/Application/PKLWindowSystemLoader.h"

namespace veltomark_pkl {

class PKLBundle;

// Runs the launch of inBundle (its window module taken from it, or $PKL_WINDOW_MODULE)
// and returns the exit status, or ends the process by the signal that ended the
// program. inArgv[0] names the process (the menu entry's offer tells by it whether the
// bundle's own entry started it); inArgv[1..] go to the program after its Param.
// inBundle outlives the call.
int PKLLaunchMain(const PKLBundle& inBundle, int inArgc, char** inArgv);

// The same from a program installed on the machine, given the bundle inGivenAs: its
// lines begin with inProgramName, the window module is the one inModule gives, never the
// bundle's, and a menu entry it writes runs the bundle through the opener beside it.
int PKLLaunchMain(const PKLBundle& inBundle, int inArgc, char** inArgv,
                  const std::string& inProgramName, const PKLWindowModuleSource& inModule,
                  const std::string& inGivenAs);

}  // namespace veltomark_pkl
