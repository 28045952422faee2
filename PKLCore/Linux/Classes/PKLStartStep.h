// The launch's start and wait: the program started with argv = [path, params..., the
// launcher's own arguments], PKL_BUNDLE_PATH set and the given locks inherited, and
// waited for: the launcher always runs its program synchronously. Main thread.
#pragma once

#include <chrono>
#include <optional>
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
  // The program's error stream goes through the launcher, which passes it on as it reads
  // and keeps its last lines (PKLErrorStreamTail.h).
  bool keepErrorTail = false;
};

// How the started program ended, how long it ran, and the last lines of its error
// stream when they were kept.
struct PKLProgramEnd {
  PKLTaskStatus status;
  std::chrono::steady_clock::duration ran{};
  std::optional<std::string> errorTail;
};

// How the program ended, or the failure: noProgram, cannotStart (context: the path; a
// path that is not absolute is never started, as it would be looked up in the user's
// current folder), or interrupted by a relayed signal before it started.
CResult<PKLProgramEnd> PKLRunProgram(const PKLStartRequest& inRequest);

}  // namespace veltomark_pkl
