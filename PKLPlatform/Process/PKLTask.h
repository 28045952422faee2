// A started program: one child process run without a shell, with exactly the given
// arguments, inheriting the environment (plus any values set here), the current
// folder, the standard streams, every descriptor not marked close-on-exec and the
// descriptors named with inheritDescriptor.
// One thread uses a task. Signals reach it through a PKLSignalRelay when one is given.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "PKLStandard/Common/CResult.h"

namespace veltomark_pkl {

class PKLSignalRelay;

// How a child ended.
struct PKLTaskStatus {
  bool signaled = false;
  int code = 0;    // the exit status, when !signaled
  int signal = 0;  // the signal that ended it, when signaled
};

class PKLTask {
 public:
  PKLTask(std::string inLaunchPath, std::vector<std::string> inArguments);
  ~PKLTask() = default;
  PKLTask(const PKLTask&) = delete;
  PKLTask& operator=(const PKLTask&) = delete;

  // Adds or replaces a variable in the child's environment.
  void setEnvironmentValue(const std::string& inName, const std::string& inValue);
  // The child gets this descriptor, under the same number, even when it is marked
  // close-on-exec here.
  void inheritDescriptor(int inFd);
  // The child's standard output and error go to /dev/null.
  void discardOutput();
  // The child's standard error is inFd (open in the caller until the child starts).
  void redirectErrorTo(int inFd);

  // Starts the child with argv = [launch path, arguments...]. With a relay, the child
  // gets the relay's original signal mask, and nothing is started when a signal is
  // pending. The child's process id; when it was not started, a cannotStart failure
  // (context: the launch path) with posix_spawn's errno, or EINTR for the signal.
  CResult<pid_t> launch(PKLSignalRelay* inRelay);

  // Waits for the started child to end and reaps it. Only after a successful launch.
  PKLTaskStatus waitUntilExit();

  pid_t processIdentifier() const { return m_Pid; }

 private:
  std::string m_LaunchPath;
  std::vector<std::string> m_Arguments;
  std::map<std::string, std::string> m_Environment;
  std::vector<int> m_Inherited;
  bool m_DiscardOutput = false;
  int m_ErrorFd = -1;
  PKLSignalRelay* m_Relay = nullptr;
  pid_t m_Pid = -1;
};

// The program a command line names: inName itself when it holds a '/', else the first
// executable file of that name in the folders of PATH (/bin:/usr/bin:. when unset), as
// a shell and the desktop's launchers find it. Nothing when there is none.
std::optional<std::string> PKLFindProgram(const std::string& inName);

}  // namespace veltomark_pkl
