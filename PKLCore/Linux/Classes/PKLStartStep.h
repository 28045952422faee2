// The launch's start and wait: the program started with argv = [path, params..., the
// launcher's own arguments], PKL_BUNDLE_PATH set and the given locks inherited, and
// waited for: the launcher always runs its program synchronously. Main thread.
#pragma once

#include <string>
#include <vector>

#include "PKLCore/Linux/Classes/PKLResolveStep.h"
#include "PKLPlatform/Process/PKLTask.h"
#include "PKLStandard/Common/CResult.h"

namespace veltomark_pkl {

class PKLSignalRelay;

struct PKLStartRequest {
  PKLProgram program;
  std::vector<std::string> arguments;  // the launcher's own, after Param
  std::string bundlePath;              // PKL_BUNDLE_PATH
  std::vector<int> inheritedLocks;     // descriptors the program keeps open (-1: none)
  PKLSignalRelay* relay = nullptr;     // passes signals on to the program
};

// How the program ended, or the failure: noProgram, cannotStart (context: the path; a
// path that is not absolute is never started, as it would be looked up in the user's
// current folder), or interrupted by a relayed signal before it started.
CResult<PKLTaskStatus> PKLRunProgram(const PKLStartRequest& inRequest);

}  // namespace veltomark_pkl
