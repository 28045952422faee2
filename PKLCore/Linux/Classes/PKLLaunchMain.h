// The launch of a bundle as a process's whole work, for a thin main: the launcher's own
// (its bundle found from its executable) or one given a bundle to open.
#pragma once

namespace veltomark_pkl {

class PKLBundle;

// Runs the launch of inBundle (its window module taken from it, or $PKL_WINDOW_MODULE)
// and returns the exit status, or ends the process by the signal that ended the
// program. inArgv[0] names the process; inArgv[1..] go to the program after its Param.
// inBundle outlives the call.
int PKLLaunchMain(const PKLBundle& inBundle, int inArgc, char** inArgv);

}  // namespace veltomark_pkl
