// Started programs: argv and environment exactly as given, how they end, programs
// that cannot start, and the signal relay that passes signals on to them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "PKLPlatform/Process/PKLSignalRelay.h"
#include "PKLPlatform/Process/PKLTask.h"
#include "tests/support/TestSupport.h"

using namespace veltomark_pkl;

namespace {

// Polls every 10 ms, 500 times at most, so it gives up after about five seconds. The condition is
// tried before the first pause, so one that already holds costs no wait.
bool WaitFor(const std::function<bool()>& inCondition) {
  for (int i = 0; i < 500; ++i) {
    if (inCondition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(Task, ArgumentsAndEnvironmentAsGiven) {
  pkltest::TempDir dir;
  // The blank in the script's name shows that the path reaches the program as one argv[0], not
  // split as a shell would split it.
  const std::string script = dir / "show args";
  // Each argument is printed in brackets so that an empty one still shows, as []. The first
  // redirection truncates the file and the second appends to it, so their order matters.
  pkltest::WriteFile(script,
                     "#!/bin/sh\n"
                     "for a in \"$0\" \"$@\"; do printf '[%s]' \"$a\"; done > \"$OUT\"\n"
                     "printf '\\n%s\\n%s\\n' \"$PKL_BUNDLE_PATH\" \"$KEEP\" >> \"$OUT\"\n"
                     "exit 42\n",
                     0755);
  setenv("OUT", (dir / "out").c_str(), 1);
  setenv("KEEP", "inherited", 1);
  // This process holds an old value on purpose: the value set on the task must win over it, while
  // KEEP, set only here, must still be inherited.
  setenv("PKL_BUNDLE_PATH", "old value", 1);
  // The empty string must stay an argument of its own, and $HOME;* must arrive letter by letter,
  // which it would not if a shell read the command line.
  PKLTask task(script, {"one arg with blanks", "", "$HOME;*", "-x"});
  task.setEnvironmentValue("PKL_BUNDLE_PATH", "/b/Hello.app");
  auto launched = task.launch(nullptr);
  ASSERT_TRUE(launched) << launched.failure().Line();
  PKLTaskStatus status = task.waitUntilExit();
  EXPECT_FALSE(status.signaled);
  EXPECT_EQ(status.code, 42);
  EXPECT_EQ(pkltest::ReadFile(dir / "out"),
            "[" + script + "][one arg with blanks][][$HOME;*][-x]\n/b/Hello.app\ninherited\n");
}

TEST(Task, EndedBySignal) {
  // $$ is the shell's own process id, and the default action of SIGUSR1 ends a process, so the
  // shell dies by the signal and has no exit code.
  PKLTask task("/bin/sh", {"-c", "kill -USR1 $$"});
  ASSERT_TRUE(task.launch(nullptr));
  PKLTaskStatus status = task.waitUntilExit();
  EXPECT_TRUE(status.signaled);
  EXPECT_EQ(status.signal, SIGUSR1);
}

TEST(Task, ProgramsThatCannotStart) {
  pkltest::TempDir dir;
  pkltest::WriteFile(dir / "text", "not a program", 0644);
  pkltest::MakeDirs(dir / "folder");
  // The text file has no execute bit, which gives EACCES even to root. A folder gives the same
  // error although its mode has execute bits, because only a regular file can be executed.
  struct {
    std::string path;
    int error;
  } cases[] = {{dir / "missing", ENOENT}, {dir / "text", EACCES}, {dir / "folder", EACCES}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    PKLTask task(c.path, {});
    auto launched = task.launch(nullptr);
    ASSERT_FALSE(launched);
    EXPECT_EQ(launched.failure().kind, CFailureKind::cannotStart);
    // The errno of the failed start has to come back from launch itself, not as an exit status
    // that a caller would only see after waiting.
    EXPECT_EQ(launched.failure().error, c.error);
    EXPECT_EQ(launched.failure().context, c.path);
  }
}

// The relay changes the process's signal mask: each case runs in a child of its own.
TEST(SignalRelay, SignalBeforeTheProgramIsKeptAndStopsTheStart) {
  // Each check returns a number of its own, so a failed comparison with 0 tells which step went
  // wrong.
  EXPECT_EQ(pkltest::RunInChild([] {
              PKLSignalRelay relay;
              if (relay.pendingSignal() != 0 || relay.cancelFlag()) return 1;
              // The relay must exist before these two lines: by default either signal would end
              // the child on the spot.
              kill(getpid(), SIGHUP);
              kill(getpid(), SIGTERM);
              // The flag may be set some time after kill returns, so it is waited for, not read
              // once.
              if (!WaitFor([&] { return relay.cancelFlag().load(); })) return 2;
              // The pause gives SIGTERM time to arrive as well. Without it the next check could
              // pass merely because the second signal had not been seen yet.
              std::this_thread::sleep_for(std::chrono::milliseconds(50));
              if (relay.pendingSignal() != SIGHUP) return 3;  // the first one counts
              PKLTask task("/bin/true", {});
              // /bin/true would start without trouble, so EINTR can only come from the signal the
              // relay already holds.
              auto launched = task.launch(&relay);
              if (launched || launched.failure().error != EINTR) return 4;
              return 0;
            }),
            0);
}

TEST(SignalRelay, SignalsWhileTheProgramRunsArePassedOn) {
  pkltest::TempDir dir;
  // The program reports its blocked signals, then waits for SIGTERM from the relay.
  const std::string script = dir / "prog";
  // grep inherits the shell's signal mask, so the SigBlk line shows the mask the program was
  // started with. $PPID is the process that holds the relay. The 0.3 s pause keeps the two signals
  // apart, and the loop sleeps briefly because a shell runs a trap only after its current command
  // has ended.
  pkltest::WriteFile(script,
                     "#!/bin/sh\n"
                     "grep SigBlk /proc/self/status > \"$1\"\n"
                     "trap 'echo got INT >> \"$1\"' INT\n"
                     "trap 'echo got TERM >> \"$1\"; exit 7' TERM\n"
                     "kill -INT $PPID\n"
                     "sleep 0.3\n"
                     "kill -TERM $PPID\n"
                     "while :; do sleep 0.05; done\n",
                     0755);
  EXPECT_EQ(pkltest::RunInChild([&] {
              PKLSignalRelay relay;
              PKLTask task(script, {dir / "out"});
              if (!task.launch(&relay)) return 1;
              PKLTaskStatus status = task.waitUntilExit();
              if (status.signaled || status.code != 7) return 2;
              if (relay.pendingSignal() != 0) return 3;  // passed on, not kept
              return 0;
            }),
            0);
  // A mask of zeros means that the blocking done for the relay did not leak into the program. INT
  // stands before TERM because the signals are relayed in the order they came.
  EXPECT_EQ(pkltest::ReadFile(dir / "out"), "SigBlk:\t0000000000000000\ngot INT\ngot TERM\n");
}

TEST(Task, DiscardedOutputGoesNowhere) {
  pkltest::TempDir dir;
  // The child's streams are this process's: send them to a file to see what arrives.
  EXPECT_EQ(
      pkltest::RunInChild([&] {
        // Both streams are duplicates of this one descriptor and share its file offset, so later
        // output follows earlier output and does not overwrite it.
        const int out = open((dir / "streams").c_str(), O_WRONLY | O_CREAT, 0644);
        if (out < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(out, STDERR_FILENO) < 0) return 1;
        // The discarding task runs first, so the second one also shows that discardOutput affects
        // its own task and leaves this process's streams alone.
        for (bool discard : {true, false}) {
          PKLTask task("/bin/sh", {"-c", discard ? "echo hidden; echo hidden >&2" : "echo shown"});
          if (discard) task.discardOutput();
          if (!task.launch(nullptr) || task.waitUntilExit().code != 0) return 2;
        }
        return 0;
      }),
      0);
  EXPECT_EQ(pkltest::ReadFile(dir / "streams"), "shown\n");
}

TEST(Task, FindProgramAsTheShellFindsIt) {
  pkltest::TempDir dir;
  for (const char* folder : {"a", "b", "a/tool-folder"}) pkltest::MakeDirs(dir / folder);
  pkltest::WriteFile(dir / "a/text-only", "", 0644);
  pkltest::WriteFile(dir / "b/text-only", "#!/bin/sh\n", 0755);
  pkltest::WriteFile(dir / "b/tool-folder", "#!/bin/sh\n", 0755);
  pkltest::WriteFile(dir / "b/tool", "#!/bin/sh\n", 0755);
  // Folder a is searched before b, so the unusable entries in a are met first and must not end the
  // search.
  const std::string path = dir / "a" + ":" + dir / "b";
  struct Case {
    std::string name;
    std::optional<std::string> found;
  };
  const std::vector<Case> cases = {
      {"tool", dir / "b/tool"},
      {"text-only", dir / "b/text-only"},      // a file that may not run is passed over
      {"tool-folder", dir / "b/tool-folder"},  // and so is a folder
      {"missing", std::nullopt},
      {dir / "b/tool", dir / "b/tool"},  // a path as it stands
      {dir / "a/text-only", std::nullopt},
      {"", std::nullopt},
  };
  // PATH is changed in a child, which leaves the lookup of programs in the other tests as it was.
  EXPECT_EQ(pkltest::RunInChild([&] {
              setenv("PATH", path.c_str(), 1);
              for (const Case& c : cases)
                if (PKLFindProgram(c.name) != c.found) return 1;
              return 0;
            }),
            0);
}

}  // namespace
