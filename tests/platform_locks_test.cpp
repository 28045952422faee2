// The instance lock, the working folder with its lock, and the sweep of leftovers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "PKLPlatform/Places/PKLInstanceLock.h"
#include "PKLPlatform/Places/PKLWorkingFolder.h"
#include "PKLPlatform/Process/PKLTask.h"
#include "tests/support/TestSupport.h"

using namespace veltomark_pkl;

namespace {

using Outcome = PKLInstanceLock::Outcome;

// The folder as the launcher holds U: open, used through its descriptor.
PKLFolderPlace Place(const std::string& inPath) {
  return PKLFolderPlace(inPath, open(inPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// A child process that holds a flock on inPath until the returned pipe is closed.
struct Holder {
  pid_t pid = -1;
  int release = -1;
  ~Holder() {
    close(release);
    int status;
    waitpid(pid, &status, 0);
  }
};

std::unique_ptr<Holder> HoldInChild(const std::string& inPath) {
  int ready[2], release[2];
  if (pipe(ready) != 0 || pipe(release) != 0) return nullptr;
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    close(release[1]);
    int fd = open(inPath.c_str(), O_RDONLY);
    char c = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) _exit(1);
    while (read(release[0], &c, 1) > 0) {
    }
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  auto holder = std::make_unique<Holder>();
  holder->pid = pid;
  holder->release = release[1];
  char c = 'n';
  if (read(ready[0], &c, 1) != 1 || c != 'y') holder.reset();
  close(ready[0]);
  return holder;
}

TEST(InstanceLock, FileNameIsTheIdentifierInHex) {
  EXPECT_EQ(PKLInstanceLock::fileNameForIdentifier("Ab/.."), "41622f2e2e.lock");
  EXPECT_EQ(PKLInstanceLock::fileNameForIdentifier("\xE3\x81\x82"), "e38182.lock");
  EXPECT_NE(PKLInstanceLock::fileNameForIdentifier("org.Example"),
            PKLInstanceLock::fileNameForIdentifier("org.example"));
}

TEST(InstanceLock, OneHolderAcrossProcesses) {
  pkltest::TempDir dir;
  Outcome outcome;
  CFailure reason;
  auto first = PKLInstanceLock::tryAcquire(Place(dir.path()), "org.example.a", outcome, reason);
  ASSERT_TRUE(first) << reason.Line();
  const std::string file = dir / PKLInstanceLock::fileNameForIdentifier("org.example.a");
  EXPECT_TRUE(pkltest::Exists(file));

  auto tryInChild = [&](const std::string& inIdentifier) {
    return pkltest::RunInChild([&] {
      Outcome childOutcome;
      CFailure childReason;
      auto lock =
          PKLInstanceLock::tryAcquire(Place(dir.path()), inIdentifier, childOutcome, childReason);
      return static_cast<int>(childOutcome);
    });
  };
  EXPECT_EQ(tryInChild("org.example.a"), static_cast<int>(Outcome::heldElsewhere));
  EXPECT_EQ(tryInChild("org.example.A"), static_cast<int>(Outcome::acquired));
  EXPECT_EQ(tryInChild("org.example.b"), static_cast<int>(Outcome::acquired));

  first.reset();
  EXPECT_FALSE(pkltest::Exists(file));  // the file goes with its holder
  EXPECT_EQ(tryInChild("org.example.a"), static_cast<int>(Outcome::acquired));
  // A taker leaves nothing behind either.
  EXPECT_EQ(pkltest::ListTree(dir.path()), std::vector<std::string>{});
}

TEST(InstanceLock, DeadHolderBlocksNothing) {
  pkltest::TempDir dir;
  EXPECT_EQ(pkltest::RunInChild([&] {
              Outcome outcome;
              CFailure reason;
              auto lock = PKLInstanceLock::tryAcquire(Place(dir.path()), "id", outcome, reason);
              kill(getpid(), SIGKILL);  // ends without any clean-up
              return 0;
            }),
            128 + SIGKILL);
  EXPECT_TRUE(pkltest::Exists(dir / PKLInstanceLock::fileNameForIdentifier("id")));
  Outcome outcome;
  CFailure reason;
  EXPECT_TRUE(PKLInstanceLock::tryAcquire(Place(dir.path()), "id", outcome, reason));
}

TEST(InstanceLock, UnwritableFolderFails) {
  Outcome outcome;
  CFailure reason;
  EXPECT_FALSE(PKLInstanceLock::tryAcquire(Place("/nonexistent/dir"), "id", outcome, reason));
  EXPECT_EQ(outcome, Outcome::failed);
  EXPECT_NE(reason.error, 0);
}

TEST(WorkingFolder, ReserveMakesANewLockedFolderEachTime) {
  pkltest::TempDir u;
  CFailure reason;
  auto first = PKLWorkingFolder::reserve(Place(u.path()), reason);
  ASSERT_TRUE(first) << reason.Line();
  ASSERT_TRUE(first->hold(reason)) << reason.Line();
  auto second = PKLWorkingFolder::reserve(Place(u.path()), reason);
  ASSERT_TRUE(second) << reason.Line();
  ASSERT_TRUE(second->hold(reason));
  EXPECT_NE(first->path(), second->path());
  for (const auto* folder : {first.get(), second.get()}) {
    EXPECT_EQ(folder->path().rfind(u / "VeltoPKL_TEMP.", 0), 0u) << folder->path();
    struct stat st;
    ASSERT_EQ(lstat(folder->path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Only the started program is to get it.
    EXPECT_EQ(fcntl(folder->lockDescriptor(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  }
  // Both are locked: another process's sweep leaves them.
  EXPECT_EQ(pkltest::RunInChild([&] { return PKLWorkingFolder::sweep(Place(u.path())); }), 0);
  EXPECT_TRUE(pkltest::Exists(first->path()));
  EXPECT_TRUE(pkltest::Exists(second->path()));
  // The sweep lock went with hold(): only the two folders are left in U.
  EXPECT_EQ(pkltest::ListTree(u.path()).size(), 2u);
}

TEST(WorkingFolder, HoldLocksTheFolderAsItIsNow) {
  pkltest::TempDir u;
  CFailure reason;
  auto folder = PKLWorkingFolder::reserve(Place(u.path()), reason);
  ASSERT_TRUE(folder);
  // The owner makes the folder afresh between reserve and hold.
  ASSERT_EQ(rmdir(folder->path().c_str()), 0);
  ASSERT_EQ(mkdir(folder->path().c_str(), 0755), 0);
  ASSERT_TRUE(folder->hold(reason)) << reason.Line();
  int probe = open(folder->path().c_str(), O_RDONLY | O_DIRECTORY);
  EXPECT_EQ(pkltest::RunInChild([&] { return flock(probe, LOCK_EX | LOCK_NB) == 0 ? 0 : 1; }), 1);
  close(probe);

  auto gone = PKLWorkingFolder::reserve(Place(u.path()), reason);
  ASSERT_TRUE(gone);
  ASSERT_EQ(rmdir(gone->path().c_str()), 0);
  EXPECT_FALSE(gone->hold(reason));
}

TEST(WorkingFolder, SweepRemovesOnlyUnlockedLeftovers) {
  pkltest::TempDir u, outside;
  pkltest::WriteFile(outside / "keep", "precious");
  // A leftover of a killed run, with content (a link out of U among it).
  pkltest::MakeDirs(u / "VeltoPKL_TEMP.dead01/Data/sub");
  pkltest::WriteFile(u / "VeltoPKL_TEMP.dead01/Data/sub/file", "x");
  ASSERT_EQ(symlink(outside.path().c_str(), (u / "VeltoPKL_TEMP.dead01/Data/home").c_str()), 0);
  // The old fixed name is a leftover as well.
  pkltest::MakeDirs(u / "VeltoPKL_TEMP");
  // A folder whose program still runs: another process holds its lock.
  pkltest::MakeDirs(u / "VeltoPKL_TEMP.alive1");
  pkltest::WriteFile(u / "VeltoPKL_TEMP.alive1/file", "x");
  auto holder = HoldInChild(u / "VeltoPKL_TEMP.alive1");
  ASSERT_TRUE(holder);
  // Links with the name are never followed, nor removed as leftovers.
  ASSERT_EQ(symlink(outside.path().c_str(), (u / "VeltoPKL_TEMP.link01").c_str()), 0);
  // Other names are none of the sweep's business.
  pkltest::MakeDirs(u / "Other");
  pkltest::WriteFile(u / "VeltoPKL_TEMP.file", "x");

  EXPECT_EQ(PKLWorkingFolder::sweep(Place(u.path())), 2);
  EXPECT_EQ(
      pkltest::ListTree(u.path()),
      (std::vector<std::string>{"Other/", "VeltoPKL_TEMP.alive1/", "VeltoPKL_TEMP.alive1/file",
                                "VeltoPKL_TEMP.file", "VeltoPKL_TEMP.link01"}));
  EXPECT_EQ(pkltest::ReadFile(outside / "keep"), "precious");

  holder.reset();
  EXPECT_EQ(PKLWorkingFolder::sweep(Place(u.path())), 1);
  EXPECT_FALSE(pkltest::Exists(u / "VeltoPKL_TEMP.alive1"));
}

TEST(WorkingFolder, ReserveSweepsFirst) {
  pkltest::TempDir u;
  pkltest::MakeDirs(u / "VeltoPKL_TEMP.dead01");
  CFailure reason;
  auto folder = PKLWorkingFolder::reserve(Place(u.path()), reason);
  ASSERT_TRUE(folder);
  EXPECT_FALSE(pkltest::Exists(u / "VeltoPKL_TEMP.dead01"));
}

TEST(WorkingFolder, SweepWaitsWhileAFolderIsBeingMade) {
  pkltest::TempDir u;
  CFailure reason;
  auto folder = PKLWorkingFolder::reserve(Place(u.path()), reason);
  ASSERT_TRUE(folder);
  // Not locked yet, but made under the sweep lock: a sweep must wait for hold().
  int sweepExit[2];
  ASSERT_EQ(pipe(sweepExit), 0);
  pid_t pid = fork();
  if (pid == 0) {
    // Another launcher shares none of this process's descriptors (a forked copy of the
    // sweep lock's descriptor would hold that lock too).
    if (dup2(sweepExit[1], 3) != 3) _exit(1);
    closefrom(4);
    int removed = PKLWorkingFolder::sweep(Place(u.path()));
    char c = static_cast<char>('0' + removed);
    if (write(3, &c, 1) != 1) _exit(1);
    _exit(0);
  }
  close(sweepExit[1]);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(pkltest::Exists(folder->path()));
  ASSERT_TRUE(folder->hold(reason));
  char c = '?';
  ASSERT_EQ(read(sweepExit[0], &c, 1), 1);
  close(sweepExit[0]);
  int status;
  waitpid(pid, &status, 0);
  EXPECT_EQ(c, '0');
  EXPECT_TRUE(pkltest::Exists(folder->path()));
}

TEST(WorkingFolder, LockOutlivesTheLauncherInAStartedProgram) {
  pkltest::TempDir u;
  CFailure reason;
  auto folder = PKLWorkingFolder::reserve(Place(u.path()), reason);
  ASSERT_TRUE(folder);
  ASSERT_TRUE(folder->hold(reason));
  // The program started with the descriptor keeps the folder locked; another
  // program started without it does not.
  PKLTask other("/bin/sleep", {"30"});
  PKLTask program("/bin/sleep", {"30"});
  program.inheritDescriptor(folder->lockDescriptor());
  ASSERT_TRUE(other.launch(nullptr));
  ASSERT_TRUE(program.launch(nullptr));
  const std::string path = folder->path();
  folder.reset();  // the launcher lets go; the program still holds it
  EXPECT_EQ(PKLWorkingFolder::sweep(Place(u.path())), 0);
  EXPECT_TRUE(pkltest::Exists(path));
  kill(program.processIdentifier(), SIGKILL);
  program.waitUntilExit();
  EXPECT_EQ(PKLWorkingFolder::sweep(Place(u.path())), 1);
  EXPECT_FALSE(pkltest::Exists(path));
  kill(other.processIdentifier(), SIGKILL);
  other.waitUntilExit();
}

}  // namespace
