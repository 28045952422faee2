// A program a test starts and leaves running while it looks at what the program does:
// started as Run starts one (see ChildProcess.h), standard output and error going to
// files, waited for with a time limit. Its process group is killed when the object
// goes while it still runs.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace pkltest {

class Background {
 public:
  // Output goes to inLogStem.out and inLogStem.err (none with inOptions.terminal).
  // With a gate the program waits at it before it executes.
  Background(const std::vector<std::string>& inArgv, const RunOptions& inOptions,
             const std::string& inLogStem, const Gate* inGate = nullptr);
  ~Background();
  Background(Background&& inOther) noexcept;
  Background& operator=(Background&& inOther) noexcept;
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  pid_t pid() const { return m_Pid; }

  // True once it has ended (and been reaped).
  bool Poll();
  // Waits up to inSeconds for the end; false when it still runs.
  bool Wait(double inSeconds);
  // Kills the whole process group and reaps the program.
  void Kill();
  // Waits up to inSeconds, kills it when it still runs, and gives its result.
  RunResult Finish(double inSeconds = 120);

  // The exit status, or 128 + N when signal N ended it; -1 while it runs.
  int Status() const { return m_Result.status; }
  std::string Out() const;
  std::string Err() const;
  // Status, signal and both streams as far as they are written.
  RunResult Result() const;

 private:
  pid_t m_Pid = -1;
  bool m_Done = false;
  std::string m_LogStem;
  RunResult m_Result;
};

}  // namespace pkltest
