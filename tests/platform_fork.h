// Running a piece of a test in a child process of the same user: another process
// for locks, or a process whose signal mask the test may change.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace pkltest {

// The child's exit status (the function's result), or 128 + N when signal N ended it.
inline int RunInChild(const std::function<int()>& inBody) {
  pid_t pid = fork();
  if (pid == 0) {
    int result = 99;
    try {
      result = inBody();
    } catch (...) {
    }
    _exit(result);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace pkltest
