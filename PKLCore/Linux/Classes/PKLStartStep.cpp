#include "PKLCore/Linux/Classes/PKLStartStep.h"

#include "PKLPlatform/Process/PKLSignalRelay.h"

namespace veltomark_pkl {

CResult<PKLTaskStatus> PKLRunProgram(const PKLStartRequest& inRequest) {
  const std::optional<std::string>& path = inRequest.program.path;
  if (!path) return CFailure(CFailureKind::noProgram, 0, "");
  if (!path->starts_with('/'))
    return CFailure(CFailureKind::cannotStart, 0, *path,
                    "not an absolute path (a program is never looked up in the current folder)");
  std::vector<std::string> arguments =
      inRequest.program.params.value_or(std::vector<std::string>{});
  arguments.insert(arguments.end(), inRequest.arguments.begin(), inRequest.arguments.end());
  PKLTask task(*path, std::move(arguments));
  task.setEnvironmentValue("PKL_BUNDLE_PATH", inRequest.bundlePath);
  for (int lock : inRequest.inheritedLocks)
    if (lock >= 0) task.inheritDescriptor(lock);
  int error = 0;
  if (!task.launch(inRequest.relay, error)) {
    if (inRequest.relay && inRequest.relay->pendingSignal() != 0)
      return CFailure(CFailureKind::interrupted, inRequest.relay->pendingSignal(), "");
    return CFailure(CFailureKind::cannotStart, error, *path);
  }
  return task.waitUntilExit();
}

}  // namespace veltomark_pkl
