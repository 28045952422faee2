// pkl-open from the outside: bundles packed with pklpack, in both forms, opened by the
// installed opener as the bundle's own launcher opens them; under a trusted-keys policy
// a bundle whose launcher or window module was replaced is refused before anything of
// it runs, and without one only its payload program runs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/Background.h"
#include "tests/support/LaunchScene.h"
#include "tests/support/Probe.h"
#include "tests/support/Staging.h"
#include "tests/support/TestSupport.h"

using namespace pkltest;

namespace {

constexpr const char* kAltered = "altered";

RunResult PklOpen(const std::vector<std::string>& inArguments, const RunOptions& inOptions) {
  std::vector<std::string> argv = {StagedProgram("pkl-open")};
  argv.insert(argv.end(), inArguments.begin(), inArguments.end());
  return Run(argv, inOptions);
}

// A shell script in place of a file, which leaves a mark when it runs.
void ReplaceWithMarkingScript(const std::string& inPath, const std::string& inMark) {
  unlink(inPath.c_str());
  WriteFile(inPath, "#!/bin/sh\ntouch '" + inMark + "'\nexit 0\n", 0755);
}

class PklOpenTest : public ::testing::Test {
 public:
  void SetUp() override {
    if (!Exists(BinDir() + "/pkl-open")) GTEST_SKIP() << "pkl-open is not built";
  }

  // A scene whose user trusts the key keys/release (when inPolicy), with a probe payload
  // signed by that key; its folder and one-file forms.
  struct Signed {
    std::string folder, oneFile;
  };
  Signed MakeSigned(LaunchScene& ioScene, const std::string& inName) {
    MakeDirs(ioScene / "payload");
    WriteProbe(ioScene / "payload/run.sh");
    MakeDirs(ioScene / "keys");
    if (!Exists(ioScene / "keys/release")) {
      RunResult made = Pklpack({"keygen", ioScene / "keys/release"});
      EXPECT_EQ(made.status, 0) << made.err;
    }
    Signed bundle;
    bundle.folder = ioScene.Pack(
        inName, {"--data", ioScene / "payload", "--exec", "$Data$/run.sh", "--param", "first",
                 "--id", "org.veltopkl.test." + inName, "--sign", ioScene / "keys/release"});
    bundle.oneFile = ioScene.InForm(bundle.folder, BundleForm::oneFile);
    return bundle;
  }

  static void Trust(const LaunchScene& inScene) {
    const std::string config = inScene / "config";
    MakeDirs(config + "/veltopkl");
    chmod(config.c_str(), 0700);
    chmod((config + "/veltopkl").c_str(), 0700);
    WriteFile(config + "/veltopkl/trusted-keys", ReadFile(inScene / "keys/release.pub"), 0600);
    for (const std::string& path :
         {config, config + "/veltopkl", config + "/veltopkl/trusted-keys"})
      if (inScene.User()) Chown(path, *inScene.User());
  }

  static RunOptions Options(const LaunchScene& inScene, bool inPolicy) {
    RunOptions options = inScene.Options();
    options.env["XDG_CONFIG_HOME"] = inPolicy ? inScene / "config" : inScene / "home/no-config";
    options.env["PROBE_OUT"] = inScene / "records/run";
    MakeDirs(inScene / "records");
    if (inScene.User()) Chown(inScene / "records", *inScene.User());
    return options;
  }
};

// pkl-open gives the program what the bundle's own launcher gives it (its Param, then
// the arguments, PKL_BUNDLE_PATH the bundle's real path) and ends with its status, for
// either form, a link to the bundle and the opener inside it; as root and as a user.
TEST_F(PklOpenTest, OpensEitherFormAsItsOwnLauncherDoes) {
  for (std::optional<uid_t> user : {std::optional<uid_t>(), UnprivilegedUser()}) {
    if (user && !UnprivilegedUser()) continue;
    LaunchScene scene(user);
    const Signed bundle = MakeSigned(scene, "Echo");
    symlink(bundle.folder.c_str(), (scene / "link-to-echo").c_str());
    RunOptions options = Options(scene, false);
    options.env["PROBE_EXIT"] = "9";
    struct Case {
      std::string operand, bundlePath;
    };
    for (const Case& c : std::vector<Case>{{bundle.folder, bundle.folder},
                                           {bundle.oneFile, bundle.oneFile},
                                           {scene / "link-to-echo", bundle.folder},
                                           {bundle.folder + "/Echo", bundle.folder}}) {
      SCOPED_TRACE(c.operand + (user ? " as pkltest" : " as root"));
      unlink((scene / "records/run").c_str());
      RunResult opened = PklOpen({c.operand, "two words", "--three"}, options);
      EXPECT_EQ(opened.status, 9) << opened.err;
      ProbeRecord record = ReadProbeRecord(scene / "records/run");
      EXPECT_EQ(record.args, (std::vector<std::string>{"first", "two words", "--three"}));
      EXPECT_EQ(record.bundle, c.bundlePath);
      EXPECT_EQ(Leftovers(scene.UserTemp()), std::vector<std::string>{});
    }
  }
}

// Under a policy every file of the bundle is checked, the launcher's bytes and the
// module's included: a bundle whose launcher or module was replaced is refused with 77
// and "altered", and nothing of it runs. Without a policy pkl-open never runs the
// bundle's launcher: only the payload program starts.
TEST_F(PklOpenTest, UnderAPolicyAReplacedLauncherOrModuleIsRefused) {
  struct Case {
    const char* name;
    std::function<std::string(const PklOpenTest::Signed&)> replaced;  // the file replaced
    int withoutPolicy;
  };
  const std::vector<Case> cases = {
      {"the launcher",
       [](const Signed& inBundle) { return inBundle.folder + "/Contents/MacOS/Echo"; }, 0},
      {"the window module",
       [](const Signed& inBundle) { return inBundle.folder + "/Contents/PlugIns/pklgtk.so"; }, 0},
  };
  for (std::optional<uid_t> user : {std::optional<uid_t>(), UnprivilegedUser()}) {
    if (user && !UnprivilegedUser()) continue;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (user ? " as pkltest" : " as root"));
      LaunchScene scene(user);
      const Signed bundle = MakeSigned(scene, "Echo");
      Trust(scene);
      const std::string mark = scene / "records/replaced-file-ran";
      MakeDirs(scene / "records");
      if (user) Chown(scene / "records", *user);
      const std::string path = c.replaced(bundle);
      ASSERT_TRUE(Exists(path)) << path;
      ReplaceWithMarkingScript(path, mark);
      // The one-file form carries the same replaced file.
      RunResult converted = Pklpack({"convert", bundle.folder, scene / "Bundles-Echo"});
      ASSERT_EQ(converted.status, 0) << converted.err;
      for (const std::string& form : {bundle.folder, scene / "Bundles-Echo"}) {
        SCOPED_TRACE(form);
        RunResult refused = PklOpen({form}, Options(scene, true));
        EXPECT_EQ(refused.status, 77) << refused.err;
        EXPECT_NE(refused.err.find(kAltered), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find("pkl-open: refusing"), std::string::npos) << refused.err;
        EXPECT_FALSE(Exists(scene / "records/run"));
        RunResult opened = PklOpen({form, "x"}, Options(scene, false));
        EXPECT_EQ(opened.status, c.withoutPolicy) << opened.err;
        EXPECT_EQ(ReadProbeRecord(scene / "records/run").args,
                  (std::vector<std::string>{"first", "x"}));
        unlink((scene / "records/run").c_str());
        EXPECT_FALSE(Exists(mark)) << "a file of the bundle ran";
      }
      // The same bundle, whole again, opens under the policy.
      RunResult whole =
          PklOpen({scene.InForm(MakeSigned(scene, "Whole").folder, BundleForm::oneFile)},
                  Options(scene, true));
      EXPECT_EQ(whole.status, 0) << whole.err;
    }
  }
}

// With a display pkl-open loads the installed window module, never the bundle's: a
// module whose constructor leaves a mark is loaded by the bundle's own launcher and not
// by pkl-open (the display cannot be opened, so both go on in the console).
TEST_F(PklOpenTest, LoadsTheInstalledWindowModuleNeverTheBundles) {
  const std::string marking = LibDir() + "/pkltest_constructor_module.so";
  if (!Exists(marking)) GTEST_SKIP() << "the constructor module is not built";
  LaunchScene scene;
  MakeDirs(scene / "payload");
  WriteProbe(scene / "payload/run.sh");
  RunOptions packing;
  packing.env["PKLPACK_WINDOW_MODULE"] = marking;
  const std::string folder = scene.Bundles() + "/Marked.app";
  RunResult packed = Pklpack({"create", folder, "--data", scene / "payload", "--exec",
                              "$Data$/run.sh", "--param", "p", "--id", "org.veltopkl.test.marked"},
                             packing);
  ASSERT_EQ(packed.status, 0) << packed.err;
  const std::string oneFile = scene.InForm(folder, BundleForm::oneFile);
  for (const std::string& bundle : {folder, oneFile}) {
    SCOPED_TRACE(bundle);
    RunOptions options = Options(scene, false);
    options.env["PKL_UI"] = "auto";
    options.env["DISPLAY"] = ":97531";
    options.env["MODULE_MARK"] = scene / "records/module-ran";
    RunResult opened = PklOpen({bundle}, options);
    EXPECT_EQ(opened.status, 0) << opened.err;
    EXPECT_FALSE(Exists(scene / "records/module-ran")) << opened.err;
    RunResult own = LaunchScene::Open(bundle, options);
    EXPECT_EQ(own.status, 0) << own.err;
    EXPECT_TRUE(Exists(scene / "records/module-ran")) << "the fixture's module never ran";
    unlink((scene / "records/module-ran").c_str());
  }
}

// One instance per identifier, whichever opens it: while the bundle's own launcher runs
// it, pkl-open ends with 75.
TEST_F(PklOpenTest, ShareTheSingleInstanceWithTheBundlesLauncher) {
  LaunchScene scene;
  const Signed bundle = MakeSigned(scene, "Once");
  RunOptions options = Options(scene, false);
  RunOptions holding = options;
  holding.env["PROBE_RELEASE"] = scene / "records/release";
  holding.env["PROBE_OUT"] = scene / "records/first";
  Background first = LaunchScene::Start(bundle.folder, holding, scene / "records/first-log");
  ASSERT_TRUE(WaitForFile(scene / "records/first"));
  RunResult second = PklOpen({bundle.oneFile}, options);
  EXPECT_EQ(second.status, 75) << second.err;
  EXPECT_NE(second.err.find("pkl-open: another instance"), std::string::npos) << second.err;
  WriteFile(scene / "records/release", "");
  EXPECT_EQ(first.Finish().status, 0);
}

// The command line: only the first argument is pkl-open's.
TEST_F(PklOpenTest, CommandLine) {
  LaunchScene scene;
  MakeDirs(scene / "payload");
  WriteProbe(scene / "payload/run.sh");
  const std::string dashed = scene.Bundles() + "/-dash.app";
  RunResult packed = Pklpack(
      {"create", dashed, "--data", scene / "payload", "--exec", "$Data$/run.sh", "--param", "p"});
  ASSERT_EQ(packed.status, 0) << packed.err;
  WriteFile(scene / "plain-file", "not a bundle\n", 0755);
  // The same number as pklpack's.
  const std::string version = "pkl-open" + Pklpack({"--version"}).out.substr(7);
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string out;  // a part of stdout
    std::string err;  // a part of stderr
  };
  const std::vector<Case> cases = {
      {{}, 2, "", "pkl-open: no bundle given\nusage: pkl-open BUNDLE"},
      {{"--help"}, 0, "usage: pkl-open BUNDLE [ARG...]", ""},
      {{"--version"}, 0, version, ""},
      {{"-x"}, 2, "", "pkl-open: unknown option -x"},
      {{""}, 2, "", "empty bundle path"},
      {{scene / "nothing-here.app"}, 66, "", "nothing-here.app: No such file or directory"},
      {{scene / "plain-file"}, 66, "", "plain-file: not a bundle"},
      {{"--", "-dash.app", "--help"}, 0, "", ""},
  };
  RunOptions options = Options(scene, false);
  options.cwd = scene.Bundles();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments.front());
    RunResult result = PklOpen(c.arguments, options);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_NE(result.out.find(c.out), std::string::npos) << result.out;
    EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
  }
  EXPECT_EQ(ReadProbeRecord(scene / "records/run").args, (std::vector<std::string>{"p", "--help"}));
}

}  // namespace
