// Races between launchers: many bundles at once with some launchers killed, and many
// launches of one identifier at the same instant.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/reliability/ReliabilitySupport.h"
#include "tests/support/TreeSnapshot.h"

using pklrel::Background;
using pklrel::Field;
using pklrel::Scene;
using pklrel::Script;

namespace {

// Cuts the path at its last slash, so "/t/w/run" gives "/t/w". A path without a slash comes back
// whole, because rfind then gives npos.
std::string Dirname(const std::string& inPath) {
  return inPath.substr(0, inPath.rfind('/'));
}

// A payload that reports, waits for $PKL_REL_OUT/release, then checks that its own
// files are still there and writes <tag>.end.
std::string WaitingScript(const std::string& inTag, const std::string& inOwn) {
  // The script finds its files through $0, so it checks the copy it was started from. The
  // comparison comes after the wait, so a folder removed while the program was waiting is reported
  // as damaged; a missing "own" file makes cat print nothing, which does not match either.
  return Script(inTag,
                "d=$(dirname \"$0\")\n"
                "while [ ! -e \"$PKL_REL_OUT/release\" ]; do sleep 0.05; done\n"
                "if [ \"$(cat \"$d/own\")\" = \"" +
                    inOwn +
                    "\" ] && [ -d \"$d/tree/a/b\" ]; then r=intact; else r=damaged; fi\n"
                    "echo \"$r\" > \"$PKL_REL_OUT/" +
                    inTag + ".end\"\n");
}

// Twenty bundles start at once; five launchers are killed while their programs run.
// A launch in the middle must touch none of the twenty folders (the killed runs'
// programs still hold theirs); once every program has ended, only the five killed
// runs' folders are left, and the next launch removes them.
TEST(ReliabilityRaces, TwentyBundlesFiveKilled) {
  PKLREL_REQUIRE_TOOLS();
  // A program whose launcher is killed is handed to the nearest subreaper above it. Taking that
  // role lets this process collect those programs itself further down.
  pklrel::BecomeSubreaper();
  Scene scene;
  const int count = 20;
  std::vector<std::string> bundles;
  for (int i = 0; i < count; ++i) {
    std::string tag = "b" + std::to_string(i);
    // Tag, content and identifier all carry the index. A folder that got another run's files would
    // therefore fail its script's comparison, and no two of the twenty launches share an
    // identifier.
    bundles.push_back(scene.MakeBundle("Race" + std::to_string(i),
                                       {{"run", WaitingScript(tag, "own-" + tag), 0755},
                                        {"own", "own-" + tag},
                                        {"tree/a/b/c", tag}},
                                       "run", "rel.race." + std::to_string(i)));
  }
  // Built before the race starts, with an identifier of its own, so it can be launched both during
  // the race and after it.
  std::string late =
      scene.MakeBundle("Late", {{"run", Script("late"), 0755}}, "run", "rel.race.late");

  // Declared outside the inner block because the launchers must outlive the gate, which is needed
  // only for the start.
  std::vector<Background> launchers;
  {
    pklrel::Gate gate;
    for (int i = 0; i < count; ++i)
      launchers.push_back(scene.Start(bundles[i], "race" + std::to_string(i), {}, &gate));
    gate.Open();
  }
  // All twenty must have reported before the test goes on: the folder and the process id are read
  // from each report, and std::stoi would throw on an empty field.
  ASSERT_TRUE(pklrel::WaitFor(
      [&] {
        for (int i = 0; i < count; ++i)
          if (!scene.HasReport("b" + std::to_string(i))) return false;
        return true;
      },
      180))
      << "not every program started";

  std::vector<std::string> folders;
  std::vector<pid_t> programs;
  for (int i = 0; i < count; ++i) {
    std::string report = scene.Report("b" + std::to_string(i));
    // The reported path lies two levels below the working folder, so "<temp>/w/Data/run" becomes
    // "<temp>/w". The expectation below confirms the depth, since the parent of the result must be
    // the user's temporary directory.
    folders.push_back(Dirname(Dirname(Field(report, "path"))));
    programs.push_back(std::stoi(Field(report, "pid")));
    EXPECT_EQ(Dirname(folders.back()), scene.UserTemp()) << report;
  }
  // SIGKILL cannot be caught, so these launchers get no chance to remove their folders or to end
  // their programs.
  const std::vector<int> killed = {0, 4, 8, 12, 16};
  for (int i : killed) {
    kill(launchers[i].pid(), SIGKILL);
    // Waiting here makes sure the launcher is really gone before the snapshots are taken.
    ASSERT_TRUE(launchers[i].Wait(30));
  }
  // Taken after the kills and before the late launch, so that a difference found later points to
  // that launch. The waiting programs write only to the output directory, not to their folders.
  std::vector<pkltest::TreeSnapshot> before;
  for (const auto& folder : folders) before.push_back(pkltest::Snapshot(folder));

  auto middle = scene.Launch(late);
  EXPECT_EQ(middle.status, 0) << middle.err;
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(pkltest::Differences(before[i], pkltest::Snapshot(folders[i])), "")
        << "run " << i << "'s folder was touched";
  }

  // One file ends all twenty waiting loops, including those of the programs that lost their
  // launcher.
  pkltest::WriteFile(scene.Out() + "/release", "");
  for (int i = 0; i < count; ++i) {
    // The killed launchers were already waited for above and cannot have status 0.
    if (std::find(killed.begin(), killed.end(), i) != killed.end()) continue;
    ASSERT_TRUE(launchers[i].Wait(120)) << "launcher " << i << " did not end";
    EXPECT_EQ(launchers[i].Status(), 0) << launchers[i].Err();
  }
  EXPECT_TRUE(pklrel::WaitFor(
      [&] {
        // An ended orphan keeps its process id as a zombie until its parent collects it, so the
        // orphans are reaped before each look at the list.
        pklrel::ReapOrphans();
        for (pid_t pid : programs)
          if (pklrel::Alive(pid)) return false;
        return true;
      },
      120))
      << "programs still running";
  // Read only after the programs are gone, because each script writes its .end file as its last
  // step. The five orphaned programs must find their files intact as well.
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(scene.Report("b" + std::to_string(i) + ".end"), "intact\n") << "run " << i;
  }

  std::vector<std::string> leftovers = pklrel::WorkingFolders(scene.UserTemp());
  std::vector<std::string> expected;
  for (int i : killed) expected.push_back(folders[i]);
  // The vectors are compared element by element, while the folders were collected in launch order,
  // so the expected paths are sorted first.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(leftovers, expected) << "only the killed runs' folders may be left";
  std::printf("[ figures  ] leftovers after five killed launchers: %zu, swept by the next launch\n",
              leftovers.size());

  // The same bundle as in the middle of the race, but now no program holds the five folders any
  // more, so this launch has to clear them.
  auto sweep = scene.Launch(late);
  EXPECT_EQ(sweep.status, 0) << sweep.err;
  EXPECT_TRUE(pklrel::Leftovers(scene.UserTemp()).empty())
      << pklrel::Join(pklrel::Leftovers(scene.UserTemp()));
}

// Ten launches of one identifier released at the same instant: exactly one runs its
// program, the other nine end with 75 while it runs, and nothing is left.
TEST(ReliabilityRaces, TenLaunchesOfOneIdentifier) {
  PKLREL_REQUIRE_TOOLS();
  Scene scene;
  // Each program that starts appends one line to "runs". Counting the lines shows how many really
  // started, independently of the launchers' exit statuses.
  const std::string body =
      "echo $$ >> \"$PKL_REL_OUT/runs\"\n"
      "while [ ! -e \"$PKL_REL_OUT/release\" ]; do sleep 0.02; done\n";
  std::string bundle =
      scene.MakeBundle("Same", {{"run", Script("same", body), 0755}}, "run", "rel.same");
  const long rounds = pklrel::Scaled(3, 50);
  for (long round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The scene is shared by all rounds. An old "release" would let the program end at once, and
    // an old "runs" would satisfy the wait and add to the count.
    unlink((scene.Out() + "/runs").c_str());
    unlink((scene.Out() + "/release").c_str());
    std::vector<Background> launchers;
    {
      pklrel::Gate gate;
      for (int i = 0; i < 10; ++i)
        launchers.push_back(scene.Start(bundle, "same" + std::to_string(i), {}, &gate));
      gate.Open();
    }
    int refused = 0;
    ASSERT_TRUE(pklrel::WaitFor(
        [&] {
          // The condition is evaluated many times, so the count starts anew each time; otherwise
          // one ended launcher would be counted once per poll.
          refused = 0;
          for (auto& launcher : launchers) refused += launcher.Poll() ? 1 : 0;
          // Nine refusals alone are not enough, as they may be seen before the tenth launcher's
          // program has written its line.
          return refused == 9 && scene.HasReport("runs");
        },
        120))
        << refused << " of 10 ended before the release";
    // The one launcher still running is skipped here; its status is judged after the release.
    for (auto& launcher : launchers) {
      if (launcher.Poll()) {
        EXPECT_EQ(launcher.Status(), 75) << launcher.Err();
        EXPECT_FALSE(launcher.Err().empty()) << "no line on stderr";
      }
    }
    // Written only after the nine refusals were seen, so the identifier was in use for as long as
    // they were being decided.
    pkltest::WriteFile(scene.Out() + "/release", "");
    for (auto& launcher : launchers) {
      ASSERT_TRUE(launcher.Wait(60));
    }
    int ran = 0;
    // A refused launcher ended with 75, so only the one that ran its program can add to this sum.
    for (auto& launcher : launchers) ran += launcher.Status() == 0 ? 1 : 0;
    EXPECT_EQ(ran, 1);
    std::string runs = scene.Report("runs");
    EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), 1) << "programs started: " << runs;
    EXPECT_TRUE(pklrel::Leftovers(scene.UserTemp()).empty())
        << pklrel::Join(pklrel::Leftovers(scene.UserTemp()));
  }
}

}  // namespace
