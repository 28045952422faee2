// SIGINT and SIGTERM at every stage of a launch. Before the program starts (while the
// information or the payload archive is unpacked) the launcher removes its folder and
// ends with 128+N without starting anything; while the program runs the signal is
// passed on, and the launcher ends as the program did. Nothing is left and no program
// outlives its launcher.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/reliability/ReliabilitySupport.h"

using pklrel::Background;
using pklrel::Field;
using pklrel::Scene;
using pklrel::Script;

namespace {

const int kSignals[] = {SIGINT, SIGTERM};

// A file that unpacks slowly enough to be caught in the act: not zeros (which may be
// written as holes), but a short random block repeated, which packs well.
void WriteSlowFile(const std::string& inPath, size_t inBytes) {
  const std::string block = pkltest::RandomBytes(1024, 11);
  std::string content;
  content.reserve(inBytes);
  while (content.size() < inBytes) content += block;
  pkltest::WriteFile(inPath, content);
}

size_t SlowBytes() {
  return static_cast<size_t>(pklrel::Scaled(256, 1024)) << 20;
}

std::string Only(const std::vector<std::string>& inFolders) {
  return inFolders.size() == 1 ? inFolders[0] : "";
}

// Starts the bundle, waits until inStage holds for its working folder, sends the
// signal and checks the outcome of a signal before the program starts.
void SignalBeforeProgram(const Scene& inScene, const std::string& inBundle, int inSignal,
                         const std::function<bool(const std::string&)>& inStage,
                         const char* inStageName) {
  SCOPED_TRACE(std::string(inStageName) + ", signal " + std::to_string(inSignal));
  unlink((inScene.Out() + "/ran").c_str());
  Background launcher = inScene.Start(inBundle, "signal");
  bool caught = pklrel::WaitFor(
      [&] {
        std::string work = Only(pklrel::WorkingFolders(inScene.UserTemp()));
        return (!work.empty() && inStage(work)) || launcher.Poll();
      },
      120);
  ASSERT_TRUE(caught && !launcher.Poll())
      << "the launcher passed the stage unseen: " << launcher.Err();
  kill(launcher.pid(), inSignal);
  ASSERT_TRUE(launcher.Wait(60)) << "the launcher did not end";
  EXPECT_EQ(launcher.Status(), 128 + inSignal) << launcher.Err();
  EXPECT_FALSE(inScene.HasReport("ran")) << "the program started after the signal";
  EXPECT_TRUE(pklrel::Leftovers(inScene.UserTemp()).empty())
      << pklrel::Join(pklrel::Leftovers(inScene.UserTemp()));
}

TEST(ReliabilitySignals, DuringTheInformationStep) {
  PKLREL_REQUIRE_TOOLS();
  Scene scene;
  std::string info = scene.Root() + "/info";
  pkltest::MakeDirs(info);
  WriteSlowFile(info + "/slow.bin", SlowBytes());
  std::string bundle = scene.MakeBundle("SlowInfo", {{"run", Script("ran"), 0755}}, "run",
                                        "rel.sig.info", "p", {}, info);
  for (int sig : kSignals) {
    SignalBeforeProgram(
        scene, bundle, sig,
        [](const std::string& w) {
          return pkltest::Exists(w + "/Info/slow.bin") && !pkltest::Exists(w + "/Data.dat") &&
                 !pkltest::Exists(w + "/Data");
        },
        "information step");
  }
}

TEST(ReliabilitySignals, DuringThePayloadStep) {
  PKLREL_REQUIRE_TOOLS();
  Scene scene;
  std::string bundle = scene.MakeBundle(
      "SlowData", {{"run", Script("ran"), 0755}}, "run", "rel.sig.data", "p",
      [](const std::string& data) { WriteSlowFile(data + "/slow.bin", SlowBytes()); });
  for (int sig : kSignals) {
    SignalBeforeProgram(
        scene, bundle, sig,
        [](const std::string& w) { return pkltest::Exists(w + "/Data/slow.bin"); }, "payload step");
  }
}

// While the program runs: the signal reaches it; a program that dies of it makes the
// launcher end by the same signal, one that catches it and exits makes the launcher
// exit with its status.
TEST(ReliabilitySignals, WhileTheProgramRuns) {
  PKLREL_REQUIRE_TOOLS();
  pklrel::BecomeSubreaper();
  Scene scene;
  const std::string dies = "exec sleep 120\n";
  const std::string catches =
      "trap 'echo \"caught=yes\" >> \"$out\"; exit 42' INT TERM\n"
      "while :; do sleep 0.05; done\n";
  std::string dying =
      scene.MakeBundle("Dies", {{"run", Script("ran", dies), 0755}}, "run", "rel.sig.dies");
  std::string catching = scene.MakeBundle("Catches", {{"run", Script("ran", catches), 0755}}, "run",
                                          "rel.sig.catches");
  for (bool caught : {false, true}) {
    for (int sig : kSignals) {
      SCOPED_TRACE(std::string(caught ? "caught" : "default") + ", signal " + std::to_string(sig));
      unlink((scene.Out() + "/ran").c_str());
      Background launcher = scene.Start(caught ? catching : dying, "running");
      ASSERT_TRUE(pklrel::WaitFor([&] { return scene.HasReport("ran") || launcher.Poll(); }, 120));
      ASSERT_FALSE(launcher.Poll()) << launcher.Err();
      pid_t program = std::stoi(Field(scene.Report("ran"), "pid"));
      pklrel::SleepMs(100);  // let the shell install its trap
      kill(launcher.pid(), sig);
      ASSERT_TRUE(launcher.Wait(60)) << "the launcher did not end";
      EXPECT_EQ(launcher.Status(), caught ? 42 : 128 + sig) << launcher.Err();
      if (caught) {
        EXPECT_EQ(Field(scene.Report("ran"), "caught"), "yes");
      }
      EXPECT_TRUE(pklrel::WaitFor(
          [&] {
            pklrel::ReapOrphans();
            return !pklrel::Alive(program);
          },
          10))
          << "the program outlived its launcher";
      EXPECT_TRUE(pklrel::Leftovers(scene.UserTemp()).empty())
          << pklrel::Join(pklrel::Leftovers(scene.UserTemp()));
    }
  }
}

}  // namespace
