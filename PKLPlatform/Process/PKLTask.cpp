/*
 * Collects a child's settings, starts it with posix_spawn, reaps it, and looks up program names
 * along PATH. The setters only store values; launch turns them into argument, environment and
 * descriptor lists, so they have to be called before it. With a relay, the spawn runs inside
 * startChild, and waitUntilExit later tells that same relay that the child has ended.
 */
#include "PKLPlatform/Process/PKLTask.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "PKLPlatform/Process/PKLSignalRelay.h"

extern char** environ;

namespace veltomark_pkl {

PKLTask::PKLTask(std::string inLaunchPath, std::vector<std::string> inArguments)
    : m_LaunchPath(std::move(inLaunchPath)), m_Arguments(std::move(inArguments)) {}

void PKLTask::setEnvironmentValue(const std::string& inName, const std::string& inValue) {
  m_Environment[inName] = inValue;
}

void PKLTask::inheritDescriptor(int inFd) {
  m_Inherited.push_back(inFd);
}

void PKLTask::discardOutput() {
  m_DiscardOutput = true;
}

void PKLTask::redirectErrorTo(int inFd) {
  m_ErrorFd = inFd;
}

CResult<pid_t> PKLTask::launch(PKLSignalRelay* inRelay) {
  std::vector<std::string> envStrings;
  for (char** entry = environ; *entry; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    std::string name = equals ? std::string(*entry, static_cast<std::size_t>(equals - *entry))
                              : std::string(*entry);
    // An inherited entry is left out when a value was set for its name, so the child never sees
    // both: with LANG set here, the inherited "LANG=C" is skipped and the loop below adds the new
    // one.
    if (!m_Environment.count(name)) envStrings.emplace_back(*entry);
  }
  for (const auto& [name, value] : m_Environment) envStrings.push_back(name + "=" + value);

  std::vector<char*> argv;
  argv.push_back(m_LaunchPath.data());
  for (std::string& argument : m_Arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // These pointers lead into the strings of envStrings, which must not grow or change from here
  // until the spawn is done.
  std::vector<char*> envp;
  for (std::string& entry : envStrings) envp.push_back(entry.data());
  envp.push_back(nullptr);

  // A dup2 onto itself clears close-on-exec in the child only.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : m_Inherited) posix_spawn_file_actions_adddup2(&actions, fd, fd);
  // Discarding wins over a descriptor given to redirectErrorTo.
  if (m_DiscardOutput)
    for (int fd : {STDOUT_FILENO, STDERR_FILENO})
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
  else if (m_ErrorFd >= 0)
    posix_spawn_file_actions_adddup2(&actions, m_ErrorFd, STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (inRelay) {
    posix_spawnattr_setsigmask(&attributes, &inRelay->originalMask());
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  }
  int error = 0;
  auto start = [&]() -> pid_t {
    pid_t pid = -1;
    // posix_spawn returns its error number instead of setting errno, so it is kept for the failure
    // below.
    error =
        posix_spawn(&pid, m_LaunchPath.c_str(), &actions, &attributes, argv.data(), envp.data());
    return error == 0 ? pid : -1;
  };
  pid_t pid = inRelay ? inRelay->startChild(start) : start();
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // With error still 0, the relay refused to call start because a signal was pending; that is
  // reported as EINTR.
  if (pid <= 0)
    return CFailure(CFailureKind::cannotStart, error != 0 ? error : EINTR, m_LaunchPath);
  m_Relay = inRelay;
  m_Pid = pid;
  return pid;
}

PKLTaskStatus PKLTask::waitUntilExit() {
  PKLTaskStatus result;
  if (m_Pid <= 0) return result;
  // Wait without reaping first: until childEnded, the relay may still signal the
  // process id, which must not be free for reuse by then.
  siginfo_t info;
  while (waitid(P_PID, static_cast<id_t>(m_Pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  if (m_Relay) m_Relay->childEnded();
  int status = 0;
  while (waitpid(m_Pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A second call then returns the default status instead of waiting on an id that may belong to
  // another process.
  m_Pid = -1;
  if (WIFSIGNALED(status)) {
    result.signaled = true;
    result.signal = WTERMSIG(status);
  } else {
    result.code = WEXITSTATUS(status);
  }
  return result;
}

std::optional<std::string> PKLFindProgram(const std::string& inName) {
  auto runnable = [](const std::string& inPath) {
    struct stat st;
    // Folders are ruled out because their execute bit only means they can be entered.
    return stat(inPath.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) &&
           access(inPath.c_str(), X_OK) == 0;
  };
  if (inName.empty()) return std::nullopt;
  if (inName.find('/') != std::string::npos)
    return runnable(inName) ? std::optional<std::string>(inName) : std::nullopt;
  const char* path = std::getenv("PATH");
  const std::string folders = path ? path : "/bin:/usr/bin:.";
  std::string::size_type at = 0;
  // The <= lets an empty last entry count: for "/bin:" (size 5) the second round starts at 5,
  // finds an empty folder and tries "./" plus the name; then at is 6 and the loop ends.
  while (at <= folders.size()) {
    std::string::size_type end = folders.find(':', at);
    if (end == std::string::npos) end = folders.size();
    const std::string candidate = (end > at ? folders.substr(at, end - at) : ".") + "/" + inName;
    if (runnable(candidate)) return candidate;
    at = end + 1;
  }
  return std::nullopt;
}

}  // namespace veltomark_pkl
