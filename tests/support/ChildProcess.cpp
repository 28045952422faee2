/*
 * Starts a child process with a controlled set-up and translates how it ended. StartChild prepares
 * the argument, environment and group data, then forks; the child goes through BecomeProgram,
 * which resets signals, connects the streams, changes directory and user, waits at the gate if
 * there is one, and executes. Everything that allocates memory must happen before the fork,
 * because the child may use only async-signal-safe calls.
 */
#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace pkltest {

namespace {

// Inherited entries whose key is in inOptions.env are dropped, then the keys that have a value are
// appended. With A=1, B=1 and C=1 inherited, B set to "2" and A without a value, the result is
// C=1, B=2.
std::vector<std::string> Environment(const RunOptions& inOptions) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (!inOptions.env.count(entry.substr(0, entry.find('=')))) out.push_back(entry);
  }
  for (const auto& [key, value] : inOptions.env)
    if (value) out.push_back(key + "=" + *value);
  return out;
}

// The pointers lead into the given strings, which must stay alive and unchanged until execve. The
// closing null marks the end of the array.
std::vector<char*> Pointers(std::vector<std::string>& inStrings) {
  std::vector<char*> out;
  for (auto& s : inStrings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Only async-signal-safe calls from here on: the test may run threads.
[[noreturn]] void BecomeProgram(char* const* inArgv, char* const* inEnvp,
                                const RunOptions& inOptions, const ChildStreams& inStreams,
                                gid_t inGid) {
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  // Ignored signals stay ignored across execve, so each is reset. The calls for SIGKILL and
  // SIGSTOP fail, which does no harm.
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  // The signal mask also survives execve; a signal blocked in the test would otherwise stay
  // blocked in the program.
  sigprocmask(SIG_SETMASK, &none, nullptr);
  const rlimit noCore = {0, 0};
  setrlimit(RLIMIT_CORE, &noCore);

  if (!inOptions.terminal.empty()) {
    // A terminal can become the controlling one only for a session leader that has none yet, so
    // the new session comes first.
    if (setsid() < 0) _exit(125);
    int tty = open(inOptions.terminal.c_str(), O_RDWR);
    if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0) _exit(125);
    for (int fd = 0; fd < 3; ++fd) dup2(tty, fd);
  } else {
    setpgid(0, 0);
    int devnull = open("/dev/null", O_RDWR);
    const int streams[3] = {inStreams.in, inStreams.out, inStreams.err};
    // The copy made by dup2 has no close-on-exec flag, so it survives execve while a flagged
    // original is closed.
    for (int fd = 0; fd < 3; ++fd) dup2(streams[fd] >= 0 ? streams[fd] : devnull, fd);
  }
  if (!inOptions.cwd.empty() && chdir(inOptions.cwd.c_str()) != 0) _exit(125);
  // The order matters: after setuid the process may no longer have the right to change its groups.
  if (inOptions.uid &&
      (setgroups(0, nullptr) != 0 || setgid(inGid) != 0 || setuid(*inOptions.uid) != 0))
    _exit(125);
  if (inStreams.gate) {
    // The fork copied the write end too. If it stayed open here, the read below would never see
    // the end of the pipe.
    close(inStreams.gate->writeEnd());
    char c;
    while (read(inStreams.gate->readEnd(), &c, 1) > 0) {
    }
  }
  execve(inArgv[0], inArgv, inEnvp);
  // Reached only when execve failed. _exit skips the exit handlers and stream buffers copied from
  // the test.
  _exit(127);
}

}  // namespace

Gate::Gate() {
  if (pipe2(m_Fds, O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
}

void Gate::Open() {
  // Setting each descriptor to -1 lets the destructor call Open again without closing a number
  // that has been reused since.
  for (int& fd : m_Fds) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

pid_t StartChild(const std::vector<std::string>& inArgv, const RunOptions& inOptions,
                 const ChildStreams& inStreams) {
  std::vector<std::string> argStrings = inArgv, envStrings = Environment(inOptions);
  std::vector<char*> argv = Pointers(argStrings), envp = Pointers(envStrings);
  gid_t gid = 0;
  if (inOptions.uid) {
    passwd* pw = getpwuid(*inOptions.uid);
    // A user id without a passwd entry gets the group of the same number.
    gid = pw ? pw->pw_gid : static_cast<gid_t>(*inOptions.uid);
  }
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) BecomeProgram(argv.data(), envp.data(), inOptions, inStreams, gid);
  return pid;
}

// Exit code 3 gives status 3 and signal 0; an end by SIGKILL gives signal 9 and status 137. For
// any other state outResult is left as it was.
void DecodeWaitStatus(int inStatus, RunResult& outResult) {
  if (WIFEXITED(inStatus)) {
    outResult.status = WEXITSTATUS(inStatus);
    outResult.signal = 0;
  } else if (WIFSIGNALED(inStatus)) {
    outResult.signal = WTERMSIG(inStatus);
    outResult.status = 128 + outResult.signal;
  }
}

}  // namespace pkltest
