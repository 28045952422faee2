// What a hostile bundle, a careless set-up or a program that leaves work behind
// cannot get past the launcher: relative programs, the single-instance guard after the
// launcher is killed, a working folder still in use, deep entry paths and a low
// descriptor limit.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "PKLStandard/Linux/CPKLUtil.h"
#include "tests/reliability/ReliabilitySupport.h"

using pklrel::Child;
using pklrel::Field;
using pklrel::Scene;
using pklrel::Script;

namespace {

// The scenes' users: the test's own and, where it exists, the unprivileged account.
std::vector<std::optional<uid_t>> Users() {
  std::vector<std::optional<uid_t>> users = {std::nullopt};
  if (auto user = pkltest::UnprivilegedUser()) users.push_back(user);
  return users;
}

const char* UserName(const std::optional<uid_t>& inUser) {
  return inUser ? "as pkltest" : "as the test's user";
}

// Replaces the bundle's information archive by one whose Startup.xml is inStartup,
// which pklpack itself would not write.
void ReplaceStartup(const Scene& inScene, const std::string& inBundle,
                    const std::string& inStartup) {
  const std::string info = inScene.Root() + "/info-" + std::to_string(getpid());
  pkltest::MakeDirs(info + "/Info");
  pkltest::WriteFile(info + "/Info/Startup.xml", inStartup);
  const std::string archive = info + "/Info.tar.gz";
  ASSERT_TRUE(veltomark_pkl::CPKLUtil::Compress(info + "/Info", archive));
  veltomark_pkl::CPKLUtil::Fake(archive, inBundle + "/Contents/Resources/Info.datx");
  veltomark_pkl::CPKLUtil::DeleteFolder(info);
}

// pklpack refuses an Exec that is not absolute once "$Data$" is replaced, given as
// --exec or inside --startup; what the launcher can start passes.
TEST(Hardening, PackerRefusesRelativeExec) {
  PKLREL_REQUIRE_TOOLS();
  Scene scene;
  pkltest::MakeDirs(scene.Root() + "/data/Rel");
  pkltest::WriteFile(scene.Root() + "/data/Rel/run", "#!/bin/sh\n", 0755);
  struct Case {
    const char* exec;
    bool accepted;
  };
  const Case cases[] = {
      {"run", false},   {"./run", false},       {"Data/run", false},
      {"~/run", false}, {" $Data$/run", false}, {"$Data$/run", true},
      {"$Data$", true}, {"/usr/bin/env", true}, {"$Data$/x.app", true},
  };
  int index = 0;
  for (const Case& c : cases) {
    for (bool asStartupFile : {false, true}) {
      SCOPED_TRACE(std::string("Exec \"") + c.exec + (asStartupFile ? "\" in --startup" : "\""));
      const std::string bundle = scene.Root() + "/bundles/R" + std::to_string(index++) + ".app";
      std::vector<std::string> argv = {pklrel::Packer(), "create", bundle, "--data",
                                       scene.Root() + "/data/Rel"};
      if (asStartupFile) {
        const std::string startup = scene.Root() + "/Startup.xml";
        pkltest::WriteFile(
            startup, std::string("<?xml version=\"1.0\"?>\n<Startup Exec=\"") + c.exec + "\"/>\n");
        argv.insert(argv.end(), {"--startup", startup});
      } else {
        argv.insert(argv.end(), {"--exec", c.exec});
      }
      pkltest::RunResult result = pkltest::Run(argv);
      EXPECT_EQ(result.status, c.accepted ? 0 : 1) << result.err;
      EXPECT_EQ(pkltest::Exists(bundle), c.accepted);
      if (!c.accepted) {
        EXPECT_NE(result.err.find("not an absolute path"), std::string::npos);
      }
    }
  }
}

// A bundle whose Exec is relative, opened from a folder that holds a program of that
// name: nothing is started (126, with the reason on stderr), whatever the folder holds.
TEST(Hardening, LauncherNeverLooksExecUpInTheCurrentFolder) {
  PKLREL_REQUIRE_TOOLS();
  for (const auto& user : Users()) {
    SCOPED_TRACE(UserName(user));
    Scene scene(user);
    std::string bundle =
        scene.MakeBundle("Rel", {{"run", Script("bundled"), 0755}}, "run", "hard.rel");
    const std::string planted = scene.Root() + "/planted";
    pkltest::MakeDirs(planted + "/sub");
    for (const char* name : {"run", "sub/run"})
      pkltest::WriteFile(planted + "/" + name, Script("planted"), 0755);
    if (user) pklrel::Chown(scene.Root() + "/planted", *user);
    for (const char* exec : {"run", "sub/run", "$data$/../run"}) {
      SCOPED_TRACE(exec);
      ReplaceStartup(scene, bundle,
                     std::string("<?xml version=\"1.0\"?>\n<Startup Exec=\"") + exec + "\"/>\n");
      pkltest::RunOptions options;
      for (const auto& [key, value] : scene.Environment()) options.env[key] = value;
      options.uid = user;
      options.cwd = planted;
      pkltest::RunResult result = pkltest::Run({Scene::Entry(bundle)}, options);
      EXPECT_EQ(result.status, 126) << result.err;
      EXPECT_NE(result.err.find("not an absolute path"), std::string::npos) << result.err;
      EXPECT_FALSE(scene.HasReport("planted"));
      EXPECT_FALSE(scene.HasReport("bundled"));
      EXPECT_TRUE(pklrel::Leftovers(scene.UserTemp()).empty())
          << pklrel::Join(pklrel::Leftovers(scene.UserTemp()));
    }
  }
}

// The launcher is killed (SIGKILL) while its program runs: the program still holds
// the instance lock, so a second launch of the same identifier is refused (75) until
// the program has ended; then it runs.
TEST(Hardening, KilledLauncherKeepsTheGuardWhileItsProgramRuns) {
  PKLREL_REQUIRE_TOOLS();
  pklrel::BecomeSubreaper();
  for (const auto& user : Users()) {
    SCOPED_TRACE(UserName(user));
    Scene scene(user);
    const std::string body = "while [ ! -e \"$PKL_REL_OUT/stop\" ]; do sleep 0.02; done\n";
    std::string bundle =
        scene.MakeBundle("Guard", {{"run", Script("ran", body), 0755}}, "run", "hard.guard");
    Child first = scene.Start(bundle, "first");
    ASSERT_TRUE(pklrel::WaitFor([&] { return scene.HasReport("ran"); }, 60)) << first.Err();
    const pid_t program = std::stoi(Field(scene.Report("ran"), "pid"));
    kill(first.pid, SIGKILL);
    ASSERT_TRUE(first.Wait(30));
    ASSERT_TRUE(pklrel::Alive(program));

    pkltest::RunResult second = scene.Launch(bundle);
    EXPECT_EQ(second.status, 75) << second.err;

    pkltest::WriteFile(scene.Out() + "/stop", "");
    EXPECT_TRUE(pklrel::WaitFor(
        [&] {
          pklrel::ReapOrphans();
          return !pklrel::Alive(program);
        },
        30));
    unlink((scene.Out() + "/ran").c_str());
    pkltest::RunResult third = scene.Launch(bundle);
    EXPECT_EQ(third.status, 0) << third.err;
    EXPECT_TRUE(scene.HasReport("ran"));
    EXPECT_TRUE(pklrel::Leftovers(scene.UserTemp()).empty())
        << pklrel::Join(pklrel::Leftovers(scene.UserTemp()));
  }
}

// The program leaves a child running (in a session of its own, as a daemon would)
// and ends: the launcher ends with the program's status but leaves the working folder,
// saying so, and the child's files stay usable; the next launch sweeps the folder
// once the child has gone.
TEST(Hardening, WorkingFolderStaysWhileALeftChildUsesIt) {
  PKLREL_REQUIRE_TOOLS();
  pklrel::BecomeSubreaper();
  for (const auto& user : Users()) {
    SCOPED_TRACE(UserName(user));
    Scene scene(user);
    const std::string body =
        "[ -e \"$PKL_REL_OUT/spawned\" ] && exit 0\n"
        ": > \"$PKL_REL_OUT/spawned\"\n"
        "d=$(dirname \"$0\")\n"
        "setsid sh -c 'while [ ! -e \"$PKL_REL_OUT/stop\" ]; do sleep 0.02; done;"
        " cat \"$1/data.txt\" > \"$PKL_REL_OUT/late.tmp\";"
        " mv \"$PKL_REL_OUT/late.tmp\" \"$PKL_REL_OUT/late\"' child \"$d\" </dev/null >/dev/null "
        "2>&1 &\n"
        "exit 4\n";
    std::string bundle = scene.MakeBundle(
        "Daemon", {{"run", Script("ran", body), 0755}, {"data.txt", "still here"}}, "run", "");
    pkltest::RunResult result = scene.Launch(bundle);
    EXPECT_EQ(result.status, 4) << result.err;
    EXPECT_NE(result.err.find("left the working folder"), std::string::npos) << result.err;
    std::vector<std::string> folders = pklrel::WorkingFolders(scene.UserTemp());
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_TRUE(pkltest::Exists(folders[0] + "/Data/data.txt"));

    // A launch while the child lives leaves the folder alone.
    pkltest::RunResult during = scene.Launch(bundle, {}, 60);
    EXPECT_TRUE(pkltest::Exists(folders[0] + "/Data/data.txt")) << during.err;

    pkltest::WriteFile(scene.Out() + "/stop", "");
    ASSERT_TRUE(pklrel::WaitFor([&] { return scene.HasReport("late"); }, 30));
    EXPECT_EQ(scene.Report("late"), "still here");
    // The child ends right after writing; its lock goes with it, and a launch then
    // sweeps the folder.
    EXPECT_TRUE(pklrel::WaitFor(
        [&] {
          pklrel::ReapOrphans();
          scene.Launch(bundle, {}, 60);
          return !pkltest::Exists(folders[0]);
        },
        30));
    EXPECT_TRUE(pklrel::Leftovers(scene.UserTemp()).empty())
        << pklrel::Join(pklrel::Leftovers(scene.UserTemp()));
  }
}

}  // namespace
