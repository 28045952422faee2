/*
 * Starts the resolved program as a PKLTask and blocks until it ends. The path is checked first,
 * then arguments, environment, locks and error stream are set on the task, all before launch. A
 * launch that fails returns a CFailure; otherwise the result carries the status, the running time
 * and any error lines kept.
 */
#include "PKLCore/Linux/Classes/PKLStartStep.h"

#include <memory>

#include "PKLPlatform/Process/PKLErrorStreamTail.h"
#include "PKLPlatform/Process/PKLSignalRelay.h"

namespace veltomark_pkl {

CResult<PKLProgramEnd> PKLRunProgram(const PKLStartRequest& inRequest) {
  const std::optional<std::string>& path = inRequest.program.path;
  if (!path) return CFailure(CFailureKind::noProgram, 0, "");
  if (!path->starts_with('/'))
    return CFailure(CFailureKind::cannotStart, 0, *path,
                    "not an absolute path (a program is never looked up in the current folder)");
  // Copied, so the request stays unchanged; Param's arguments come first and the launcher's own
  // follow.
  std::vector<std::string> arguments =
      inRequest.program.params.value_or(std::vector<std::string>{});
  arguments.insert(arguments.end(), inRequest.arguments.begin(), inRequest.arguments.end());
  PKLTask task(*path, std::move(arguments));
  task.setEnvironmentValue("PKL_BUNDLE_PATH", inRequest.bundlePath);
  for (int lock : inRequest.inheritedLocks)
    if (lock >= 0) task.inheritDescriptor(lock);
  // Without a pipe or a thread for it, the program keeps the launcher's error stream.
  std::unique_ptr<PKLErrorStreamTail> tail;
  if (inRequest.keepErrorTail) {
    tail = std::make_unique<PKLErrorStreamTail>();
    if (tail->opened())
      task.redirectErrorTo(tail->programFd());
    else
      tail.reset();
  }
  const auto started = std::chrono::steady_clock::now();
  if (CResult<pid_t> launched = task.launch(inRequest.relay); !launched) {
    if (tail) tail->finish();
    // A pending signal takes precedence over the launch's own failure, so the user's stop is told
    // as interrupted and not as a program that could not start.
    if (inRequest.relay && inRequest.relay->pendingSignal() != 0)
      return CFailure(CFailureKind::interrupted, inRequest.relay->pendingSignal(), "");
    return launched.failure();
  }
  if (tail) tail->programStarted();
  PKLProgramEnd end;
  end.status = task.waitUntilExit();
  // Measured before the tail is finished, so time spent on the remaining error output does not
  // count as running time.
  end.ran = std::chrono::steady_clock::now() - started;
  if (tail) end.errorTail = tail->finish();
  return end;
}

}  // namespace veltomark_pkl
