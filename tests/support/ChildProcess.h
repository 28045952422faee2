// How the test helpers start a program: the one fork-and-exec behind Run and
// Background, so that every program a test starts sees the same set-up.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace pkltest {

// A gate lets many programs start at the same instant: each child blocks on the pipe
// before it executes until the parent opens the gate (closes its write end).
class Gate {
 public:
  Gate();
  ~Gate() { Open(); }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  void Open();
  int readEnd() const { return m_Fds[0]; }
  int writeEnd() const { return m_Fds[1]; }

 private:
  int m_Fds[2] = {-1, -1};
};

// The descriptors the program gets as its standard streams (-1: /dev/null), and the
// gate it waits at, if any.
struct ChildStreams {
  int in = -1, out = -1, err = -1;
  const Gate* gate = nullptr;
};

// Forks and executes inArgv[0] with the test's environment changed by inOptions.env,
// in inOptions.cwd, as inOptions.uid, with default signal dispositions, nothing
// blocked, no core files and a process group of its own (or, with
// inOptions.terminal, a session on that terminal). A set-up step that fails ends the
// child with 125, a program that cannot be executed with 127. Throws when fork fails.
pid_t StartChild(const std::vector<std::string>& inArgv, const RunOptions& inOptions,
                 const ChildStreams& inStreams);

// Fills status and signal from a waitpid status: the exit status, or 128 + N and N
// when signal N ended the program.
void DecodeWaitStatus(int inStatus, RunResult& outResult);

}  // namespace pkltest
