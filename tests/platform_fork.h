// Running a piece of a test in a child process, optionally as another user: for
// locks held by another process and for permission checks as an unprivileged user.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>

namespace pkltest {

// The child's exit status (the function's result), or 128 + N when a signal ended
// it; 125 when it could not become inUid.
inline int RunInChild(const std::function<int()>& inBody, std::optional<uid_t> inUid = {}) {
  pid_t pid = fork();
  if (pid == 0) {
    if (inUid) {
      passwd* pw = getpwuid(*inUid);
      gid_t gid = pw ? pw->pw_gid : static_cast<gid_t>(*inUid);
      if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(*inUid) != 0) _exit(125);
    }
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
