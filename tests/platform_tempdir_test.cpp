// The user's temporary directory: the candidates, the checks on each, the fallbacks.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "PKLPlatform/Places/PKLTemporaryDirectory.h"
#include "tests/support/TestSupport.h"

using namespace veltomark_pkl;
using pkltest::ModeOf;

namespace {

// Keeps the order of the candidates, so comparing whole vectors also checks which place is tried
// first.
std::vector<std::string> Paths(const PKLTemporaryEnvironment& inEnv) {
  std::vector<std::string> paths;
  for (const auto& candidate : PKLTemporaryDirectoryCandidates(inEnv))
    paths.push_back(candidate.path);
  return paths;
}

// Turns a failure into an empty path, so a comparison with the expected path fails with a readable
// message and does not touch a missing value.
std::string PathOf(const CResult<PKLFolderPlace>& inPlace) {
  return inPlace ? inPlace->path() : "";
}

// Why no candidate of inEnv will do, every candidate's reason; empty when one does.
std::string WhyNone(const PKLTemporaryEnvironment& inEnv) {
  CResult<PKLFolderPlace> place = PKLUserTemporaryDirectory(inEnv);
  if (place) return "";
  // This check does not stop the test: the reason is still returned, and the caller can compare
  // its text.
  EXPECT_EQ(place.failure().kind, CFailureKind::noWorkingFolder);
  return place.failure().Line();
}

TEST(TemporaryDirectory, Candidates) {
  using V = std::vector<std::string>;
  // One environment is filled step by step, and values set earlier stay in force. An empty or
  // relative tmpDir counts as unset and gives /tmp.
  PKLTemporaryEnvironment env;
  env.uid = 1234;
  EXPECT_EQ(Paths(env), V{"/tmp/pkl-1234"});
  env.tmpDir = "";
  EXPECT_EQ(Paths(env), V{"/tmp/pkl-1234"});
  env.tmpDir = "relative/tmp";
  EXPECT_EQ(Paths(env), V{"/tmp/pkl-1234"});
  // The trailing slash must not turn into a double one. The uid is part of the name only under
  // tmpDir, a place that users may share; the runtime and home folders get a plain pkl.
  env.tmpDir = "/scratch/";
  env.xdgRuntimeDir = "/run/user/1234";
  env.home = "/home/u";
  EXPECT_EQ(Paths(env), (V{"/scratch/pkl-1234", "/run/user/1234/pkl", "/home/u/.cache/pkl"}));
  // A relative runtime folder and an empty home are dropped without a substitute, unlike tmpDir,
  // which has /tmp to fall back on.
  env.xdgRuntimeDir = "run";
  env.home = "";
  EXPECT_EQ(Paths(env), V{"/scratch/pkl-1234"});
}

TEST(TemporaryDirectory, MakesAPrivateFolder) {
  pkltest::TempDir dir;
  PKLTemporaryEnvironment env;
  env.tmpDir = dir.path();
  env.uid = geteuid();
  auto found = PKLUserTemporaryDirectory(env);
  ASSERT_TRUE(found) << found.failure().Line();
  EXPECT_EQ(found->path(), dir / ("pkl-" + std::to_string(geteuid())));
  EXPECT_TRUE(S_ISDIR(ModeOf(found->path())));
  // The mask takes the file type out of the mode and keeps the permission bits with setuid, setgid
  // and sticky, so 0700 has to match exactly.
  EXPECT_EQ(ModeOf(found->path()) & 07777, 0700u);
  // A second call takes the same folder as it is.
  EXPECT_EQ(PathOf(PKLUserTemporaryDirectory(env)), found->path());
}

// Each unusable U, and that the next candidate takes over.
TEST(TemporaryDirectory, UnusableFoldersFallBack) {
  struct Case {
    const char* name;
    std::function<void(const std::string& inU)> spoil;
  };
  // Each entry spoils the folder in one way only. Root can write to a 0500 folder all the same, so
  // when the tests run as root that case holds only if the mode bits themselves are judged.
  const Case cases[] = {
      {"group bits", [](const std::string& u) { pkltest::MakeDirs(u), chmod(u.c_str(), 0750); }},
      {"other bits", [](const std::string& u) { pkltest::MakeDirs(u), chmod(u.c_str(), 0701); }},
      {"owner cannot write",
       [](const std::string& u) { pkltest::MakeDirs(u), chmod(u.c_str(), 0500); }},
      {"a link to a private folder",
       [](const std::string& u) {
         // The target is private and has the right owner, which leaves the link itself as the only
         // ground for refusal.
         pkltest::MakeDirs(u + ".real");
         chmod((u + ".real").c_str(), 0700);
         symlink((u + ".real").c_str(), u.c_str());
       }},
      {"a file", [](const std::string& u) { pkltest::WriteFile(u, "", 0600); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pkltest::TempDir tmp, runtime;
    PKLTemporaryEnvironment env;
    env.tmpDir = tmp.path();
    env.xdgRuntimeDir = runtime.path();
    env.uid = geteuid();
    // The name must be the one the candidate list builds from env.uid, or the spoiled folder would
    // not be looked at.
    const std::string u = tmp / ("pkl-" + std::to_string(env.uid));
    c.spoil(u);
    EXPECT_EQ(PathOf(PKLUserTemporaryDirectory(env)), runtime / "pkl");
    // With the runtime folder gone and no home set, u is the only candidate left, so the failure
    // has to name it.
    env.xdgRuntimeDir.reset();
    const std::string reason = WhyNone(env);
    EXPECT_NE(reason.find(u), std::string::npos) << reason;
  }
}

TEST(TemporaryDirectory, OwnedByAnotherUser) {
  auto user = pkltest::UnprivilegedUser();
  if (!user) GTEST_SKIP() << "needs root and the user pkltest";
  pkltest::TempDir tmp;
  PKLTemporaryEnvironment env;
  env.tmpDir = tmp.path();
  // The uid is fixed at 0, matching root as the running user, so the candidate is pkl-0.
  env.uid = 0;
  const std::string u = tmp / "pkl-0";
  pkltest::MakeDirs(u);
  chmod(u.c_str(), 0700);
  // The mode is already a correct 0700, so only the owner can be at fault. A group of -1 leaves
  // the group unchanged.
  ASSERT_EQ(chown(u.c_str(), *user, static_cast<gid_t>(-1)), 0);
  const std::string reason = WhyNone(env);
  EXPECT_NE(reason.find("owned by another user"), std::string::npos) << reason;
}

TEST(TemporaryDirectory, AsAnUnprivilegedUser) {
  auto user = pkltest::UnprivilegedUser();
  if (!user) GTEST_SKIP() << "needs root and the user pkltest";
  pkltest::TempDir tmp, home;
  // The mode of an ordinary /tmp: everybody may create entries, and the sticky bit keeps users
  // from removing each other's.
  chmod(tmp.path().c_str(), 01777);
  ASSERT_EQ(chown(home.path().c_str(), *user, static_cast<gid_t>(-1)), 0);
  // The value -2 stands for a run that gave no result, which keeps it apart from the 0 and 1 that
  // the function returns.
  int result = pkltest::RunAsUnprivileged([&] {
                 PKLTemporaryEnvironment env = PKLTemporaryEnvironment::current();
                 // All three places are replaced, so of the current environment only the uid still
                 // counts. It has to be read inside this function, where the process runs as the
                 // other user.
                 env.tmpDir = tmp.path();
                 env.xdgRuntimeDir.reset();
                 env.home = home.path();
                 auto found = PKLUserTemporaryDirectory(env);
                 return PathOf(found) == tmp / ("pkl-" + std::to_string(getuid())) ? 0 : 1;
               }).value_or(-2);
  EXPECT_EQ(result, 0);
  // A folder of root's sits where the user's belongs: the user falls back to HOME.
  const std::string usersPlace = tmp / ("pkl-" + std::to_string(*user));
  // rmdir takes only an empty folder, so this also shows that the first call left nothing inside.
  // Root then makes the folder again under the same name.
  ASSERT_EQ(rmdir(usersPlace.c_str()), 0);
  pkltest::MakeDirs(usersPlace);
  chmod(usersPlace.c_str(), 0700);
  result = pkltest::RunAsUnprivileged([&] {
             PKLTemporaryEnvironment env = PKLTemporaryEnvironment::current();
             env.tmpDir = tmp.path();
             env.xdgRuntimeDir.reset();
             env.home = home.path();
             return PathOf(PKLUserTemporaryDirectory(env)) == home / ".cache/pkl" ? 0 : 1;
           }).value_or(-2);
  EXPECT_EQ(result, 0);
  // The .cache folder did not exist before either, and a parent made on the way must be as private
  // as the folder in it.
  EXPECT_EQ(ModeOf(home / ".cache") & 07777, 0700u);
}

TEST(TemporaryDirectory, HomeCacheIsMadeButHomeNever) {
  pkltest::TempDir tmp, home;
  PKLTemporaryEnvironment env;
  env.tmpDir = tmp.path();
  env.uid = geteuid();
  pkltest::WriteFile(tmp / ("pkl-" + std::to_string(env.uid)), "", 0600);  // U unusable
  env.home = home.path();
  EXPECT_EQ(PathOf(PKLUserTemporaryDirectory(env)), home / ".cache/pkl");

  // A home that does not exist is not created, so with the first candidate still blocked by the
  // plain file no place remains and the call fails.
  env.home = home / "missing";
  EXPECT_FALSE(PKLUserTemporaryDirectory(env));
  EXPECT_FALSE(pkltest::Exists(home / "missing"));

  env.home.reset();
  EXPECT_FALSE(PKLUserTemporaryDirectory(env));
}

TEST(TemporaryDirectory, MissingTmpDirFallsBack) {
  pkltest::TempDir tmp, runtime;
  PKLTemporaryEnvironment env;
  // Only the folder inside tmpDir may be made, not tmpDir itself: the call moves on to the runtime
  // folder and leaves the missing one missing.
  env.tmpDir = tmp / "missing";
  env.xdgRuntimeDir = runtime.path();
  env.uid = geteuid();
  EXPECT_EQ(PathOf(PKLUserTemporaryDirectory(env)), runtime / "pkl");
  EXPECT_FALSE(pkltest::Exists(tmp / "missing"));
}

TEST(TemporaryDirectory, NoexecMountFallsBack) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  pkltest::TempDir tmp, runtime;
  // The mount covers the new folder alone. MS_NOEXEC forbids running programs from it, which makes
  // it useless for unpacked programs although it can be written.
  if (mount("tmpfs", tmp.path().c_str(), "tmpfs", MS_NOEXEC, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  PKLTemporaryEnvironment env;
  env.tmpDir = tmp.path();
  env.xdgRuntimeDir = runtime.path();
  env.uid = geteuid();
  auto found = PKLUserTemporaryDirectory(env);
  EXPECT_EQ(PathOf(found), runtime / "pkl");
  EXPECT_FALSE(pkltest::Exists(tmp / "pkl-0"));  // nothing is made on a noexec T
  env.xdgRuntimeDir.reset();
  const std::string reason = WhyNone(env);
  EXPECT_NE(reason.find("noexec"), std::string::npos) << reason;
  // Done before tmp goes out of scope, so the mount does not outlive the test. MNT_DETACH takes it
  // out of the tree even while something still uses it.
  umount2(tmp.path().c_str(), MNT_DETACH);
}

}  // namespace
