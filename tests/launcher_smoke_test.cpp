// The launcher from end to end on bundles made by hand: what the started program
// gets, the exit statuses and lines of every failure, signals, the single-instance
// guard, and that the temporary place is empty afterwards.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "PKLStandard/Linux/CPKLUtil.h"
#include "tests/support/Background.h"
#include "tests/support/LaunchScene.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/TestSupport.h"

namespace {

// SetUp writes this table into the bundle as its English strings. The tests compare the launcher's
// output with these texts word for word, so a change here needs the same change in the
// expectations, for example "Unpacking" in the progress line of OnATerminal.
const char* kStrings =
    "\"PKL_FILE_EXTRACT\" = \"Unpacking\";\n"
    "\"PKL_OK\" = \"OK\";\n"
    "\"PKL_TEMPFOLDERCREATEFAILURE\" = \"The temporary folder could not be made.\";\n"
    "\"PKL_EXTRACTFAILURE\" = \"The package could not be unpacked.\";\n"
    "\"PKL_LAUNCHFAILURE\" = \"The program could not be started.\";\n";

// Writes what it was given to $OUT: argv, PKL_BUNDLE_PATH, its folder, its parent
// and the kinds of descriptors it inherited (of the locks, those in the scene's temporary
// folder: not what the test's own parent may have left open).
const char* kReporter =
    "#!/bin/sh\n"
    "{ for a in \"$0\" \"$@\"; do printf '[%s]' \"$a\"; done; echo\n"
    "  echo \"$PKL_BUNDLE_PATH\"; pwd\n"
    "  for f in /proc/$$/fd/*; do readlink \"$f\"; done | grep -c 'VeltoPKL_TEMP\\.[^/]*$'\n"
    "  for f in /proc/$$/fd/*; do readlink \"$f\"; done | grep -c \"^$TMPDIR/.*\\\\.lock\\$\"\n"
    "} > \"$OUT\"\n"
    "exit 3\n";

using pkltest::WaitFor;

// googletest builds a new fixture for each test, so each one has its own scene and bundle. A test
// fills the bundle with makeBundle, or with stageFile and then pack, and starts it with launch.
// Files must be staged before pack runs, because pack archives the folder as it stands.
class LauncherSmoke : public ::testing::Test {
 protected:
  void SetUp() override {
    pkltest::MakeDirs(m_Stage);
    pkltest::MakeDirs(m_Out);
    // chmod is not narrowed by the umask. Every user may write here because the started program,
    // which makes $OUT, can run as another user, as in AsAnUnprivilegedUser.
    chmod(m_Out.c_str(), 01777);
    m_Resources = m_Bundle + "/Contents/Resources";
    pkltest::MakeDirs(m_Bundle + "/Contents/MacOS");
    pkltest::MakeDirs(m_Resources + "/en.lproj");
    // A copy and not a link, so that the exe link in /proc names a path inside this bundle, which
    // is what launcherPid compares with.
    pkltest::WriteFile(m_Bundle + "/Contents/MacOS/pkl-launcher",
                       pkltest::ReadFile(pkltest::BinDir() + "/pkl-launcher"), 0755);
    pkltest::WriteFile(m_Resources + "/en.lproj/Localizable.strings", kStrings);
    // The convenience link that opens the bundle.
    ASSERT_EQ(symlink("Contents/MacOS/pkl-launcher", (m_Bundle + "/Hello World").c_str()), 0);
    setIdentifier("org.example.hello");
  }

  // Writes the whole plist anew, so a later call replaces the identifier that SetUp gave. An empty
  // inIdentifier leaves the key out altogether instead of writing an empty string.
  void setIdentifier(const std::string& inIdentifier) {
    std::string entries = "<key>CFBundleExecutable</key><string>pkl-launcher</string>\n";
    if (!inIdentifier.empty())
      entries += "<key>CFBundleIdentifier</key><string>" + inIdentifier + "</string>\n";
    pkltest::WriteFile(
        m_Bundle + "/Contents/Info.plist",
        "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>\n" + entries + "</dict></plist>\n");
  }

  // Packs inFolder (below the stage) into the bundle resource inResource. Small
  // archives are their own container encoding; larger ones are encoded.
  void pack(const std::string& inFolder, const std::string& inResource) {
    const std::string archive = m_Stage + "/" + inFolder + ".tar.gz";
    pkltest::RunOptions tarOptions;
    // tar runs in the stage so that member names start at the folder, as in Data/tool, the path
    // the tests look for below the working folder. The archive lies beside the folder, so it does
    // not pack itself.
    tarOptions.cwd = m_Stage;
    auto tar = pkltest::Run({"/bin/tar", "-czf", archive, inFolder}, tarOptions);
    ASSERT_EQ(tar.status, 0) << tar.err;
    veltomark_pkl::CPKLUtil::Fake(archive, m_Resources + "/" + inResource);
  }

  void stageFile(const std::string& inPath, const std::string& inContent, mode_t inMode) {
    std::string full = m_Stage + "/" + inPath;
    // The joined path has at least the slash after the stage, so rfind finds one. Data/files/7
    // makes the folder Data/files first.
    pkltest::MakeDirs(full.substr(0, full.rfind('/')));
    pkltest::WriteFile(full, inContent, inMode);
  }

  // An empty inStartup leaves Info.datx out of the bundle. The default program ends with status 3,
  // which tests that use it expect back from the launcher.
  void makeBundle(const std::string& inStartup, const std::string& inProgram = kReporter) {
    if (!inStartup.empty()) {
      stageFile("Info/Startup.xml", inStartup, 0644);
      pack("Info", "Info.datx");
    }
    stageFile("Data/tool", inProgram, 0755);
    pack("Data", "Data.datx");
  }

  // The scene's launch without a runtime folder, the record going to $OUT.
  pkltest::RunOptions options() const {
    pkltest::RunOptions options = m_Scene.Options();
    options.env["XDG_RUNTIME_DIR"] = std::nullopt;
    options.env["OUT"] = m_Out + "/out";
    options.cwd = m_Scene.Root();
    options.timeoutSeconds = 60;
    return options;
  }

  // Returns once the launcher has ended, so a test that acts on a running launcher calls this in a
  // thread. With inByLink the first argument is the link at the top of the bundle, otherwise the
  // executable itself.
  pkltest::RunResult launch(const std::vector<std::string>& inArguments = {},
                            std::optional<uid_t> inUid = {}, bool inByLink = false) {
    std::vector<std::string> argv{m_Bundle +
                                  (inByLink ? "/Hello World" : "/Contents/MacOS/pkl-launcher")};
    argv.insert(argv.end(), inArguments.begin(), inArguments.end());
    pkltest::RunOptions opts = options();
    opts.uid = inUid;
    return pkltest::Run(argv, opts);
  }

  std::string userTemp(uid_t inUid = geteuid()) const { return m_Scene.UserTemp(inUid); }

  // The one working folder in U, or "".
  std::string workingFolder() const {
    // Entries are relative and folders end in a slash. The first slash must be the last character,
    // so VeltoPKL_TEMP.x/ matches, while VeltoPKL_TEMP.x/Data/ and a plain file do not. The first
    // match is returned, so call this while there is a single such folder.
    for (const std::string& entry : pkltest::ListTree(userTemp()))
      if (entry.rfind("VeltoPKL_TEMP.", 0) == 0 && entry.find('/') == entry.size() - 1)
        return userTemp() + "/" + entry.substr(0, entry.size() - 1);
    return "";
  }

  // The launcher's process id, found by its executable.
  pid_t launcherPid() const {
    std::string exe = m_Bundle + "/Contents/MacOS/pkl-launcher";
    DIR* proc = opendir("/proc");
    pid_t found = -1;
    while (dirent* entry = readdir(proc)) {
      char target[4096];
      std::string link = std::string("/proc/") + entry->d_name + "/exe";
      ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      // readlink does not end the text with a zero, so its length comes from n. Entries that are
      // no process have no exe link and drop out at n > 0, and self leads to the test's own
      // executable, so stoi sees only numbers.
      if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == exe)
        found = static_cast<pid_t>(std::stoi(entry->d_name));
    }
    closedir(proc);
    return found;
  }

  // Must stay the first member: the paths below are initialised from it, in the order of
  // declaration.
  pkltest::LaunchScene m_Scene;
  std::string m_Out = m_Scene / "out";
  std::string m_Stage = m_Scene / "stage";
  std::string m_Bundle = m_Scene / "Hello World.app";
  std::string m_Resources;
};

TEST_F(LauncherSmoke, StartsTheProgramAndLeavesNothing) {
  makeBundle(R"(<Startup Exec="$Data$/tool" Param="a b"/>)");
  // Started through the link, with an argument that holds a space and an empty one, to show that
  // both arrive unsplit and that the bundle path is still found.
  auto result = launch({"x", "y z", ""}, std::nullopt, true);
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.err, "");
  std::ifstream out(m_Out + "/out");
  std::string argv, bundle, cwd, folderLocks, otherLocks;
  std::getline(out, argv);
  std::getline(out, bundle);
  std::getline(out, cwd);
  std::getline(out, folderLocks);
  std::getline(out, otherLocks);
  EXPECT_NE(argv.find("/VeltoPKL_TEMP."), std::string::npos) << argv;
  // The working folder's name differs from run to run, so the comparison starts behind it. The
  // argument from Param comes first and stays one word, then the launcher's own arguments follow
  // in order.
  EXPECT_EQ(argv.substr(argv.find("/Data/tool]")), "/Data/tool][a b][x][y z][]");
  EXPECT_EQ(argv.rfind("[" + userTemp() + "/VeltoPKL_TEMP.", 0), 0u) << argv;
  EXPECT_EQ(bundle, m_Bundle);
  EXPECT_EQ(cwd, m_Scene.Root());
  EXPECT_EQ(folderLocks, "1");  // the working folder's lock is inherited
  EXPECT_EQ(otherLocks, "1");   // and so is the instance lock
  EXPECT_EQ(pkltest::ListTree(userTemp()), std::vector<std::string>{});
}

// Nothing of the unpacking is left open in the launcher once the program runs, even
// where closing the payload container is slow.
TEST_F(LauncherSmoke, ThePayloadContainerIsClosedBeforeTheProgramStarts) {
  makeBundle(R"(<Startup Exec="$Data$/tool"/>)",
             "#!/bin/sh\n"
             "for f in /proc/$PPID/fd/*; do readlink \"$f\"; done > \"$OUT\"\n");
  pkltest::RunOptions slow = options();
  pkltest::Preload(slow, "slow_close");
  auto result = pkltest::Run({m_Bundle + "/Contents/MacOS/pkl-launcher"}, slow);
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string open = pkltest::ReadFile(m_Out + "/out");
  EXPECT_NE(open.find("/VeltoPKL_TEMP."), std::string::npos) << open;
  EXPECT_EQ(open.find("Data.datx"), std::string::npos) << open;
}

TEST_F(LauncherSmoke, AsAnUnprivilegedUser) {
  auto user = pkltest::UnprivilegedUser();
  if (!user) GTEST_SKIP() << "needs root and the user pkltest";
  makeBundle(R"(<Startup Exec="$Data$/tool" Param="p"/>)");
  auto result = launch({}, *user);
  EXPECT_EQ(result.status, 3) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_NE(pkltest::ReadFile(m_Out + "/out").find("/Data/tool][p]"), std::string::npos);
  struct stat st;
  ASSERT_EQ(lstat(userTemp(*user).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, *user);
  // The mask drops the file type but keeps the set-id and sticky bits, so the mode must be exactly
  // 0700.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(pkltest::ListTree(userTemp(*user)), std::vector<std::string>{});
}

TEST_F(LauncherSmoke, NoProgramFound) {
  // There is no Info.datx to name a program, and the only file in the payload is not executable,
  // so the launcher has nothing to start.
  stageFile("Data/readme.txt", "text", 0644);
  pack("Data", "Data.datx");
  auto result = launch();
  EXPECT_EQ(result.status, 127);
  EXPECT_EQ(result.err, "pkl-launcher: no program found in the bundle\n");
  EXPECT_EQ(pkltest::ListTree(userTemp()), std::vector<std::string>{});
}

TEST_F(LauncherSmoke, ProgramThatCannotStart) {
  makeBundle(R"(<Startup Exec="$Data$/missing"/>)");
  auto result = launch();
  // Here a program is named but absent. A bundle in which none is found ends with 127 instead, as
  // in NoProgramFound.
  EXPECT_EQ(result.status, 126);
  const std::string alert = "The program could not be started.\n";
  ASSERT_EQ(result.err.rfind(alert, 0), 0u) << result.err;
  // The alert's detail line, then the launcher's own line.
  std::string rest = result.err.substr(alert.size());
  std::string detail = rest.substr(0, rest.find('\n'));
  EXPECT_EQ(detail.rfind(userTemp() + "/VeltoPKL_TEMP.", 0), 0u) << detail;
  EXPECT_EQ(detail.substr(detail.find("/Data/")), "/Data/missing: No such file or directory");
  // The detail appears twice, once in the alert and once in the launcher's line. Skipping it and
  // its line break leaves exactly the last line, so extra output would fail the test.
  EXPECT_EQ(rest.substr(detail.size() + 1), "pkl-launcher: cannot start " + detail + "\n");
  EXPECT_EQ(pkltest::ListTree(userTemp()), std::vector<std::string>{});
}

TEST_F(LauncherSmoke, DamagedPayload) {
  makeBundle(R"(<Startup Exec="$Data$/tool"/>)");
  std::string archive = pkltest::ReadFile(m_Resources + "/Data.datx");
  // The first half keeps the start of the gzip data and loses its end, which is why the message
  // speaks of truncated data.
  pkltest::WriteFile(m_Resources + "/Data.datx", archive.substr(0, archive.size() / 2));
  auto result = launch();
  EXPECT_EQ(result.status, 74);
  const std::string payload = m_Resources + "/Data.datx";
  EXPECT_EQ(result.err, "The package could not be unpacked.\n" + payload +
                            " is damaged: truncated gzip data\n"
                            "pkl-launcher: cannot unpack the payload archive " +
                            payload + ": damaged: truncated gzip data\n");
  EXPECT_FALSE(pkltest::Exists(m_Out + "/out"));
  EXPECT_EQ(pkltest::ListTree(userTemp()), std::vector<std::string>{});
}

// A window module that fails the payload worker's report fails the unpacking with its
// own reason, not as memory that ran out.
TEST_F(LauncherSmoke, AWindowModuleFailureInThePayloadWorkerIsToldAsItIs) {
  makeBundle(R"(<Startup Exec="$Data$/tool"/>)");
  pkltest::RunOptions opts = options();
  opts.env["PKL_UI"] = "gtk";
  opts.env["DISPLAY"] = ":65000";
  opts.env["PKL_WINDOW_MODULE"] = pkltest::LibDir() + "/pkltest_window_no_calls.so";
  opts.env["PKLTEST_ALERT_LOG"] = m_Out + "/alerts";
  auto result = pkltest::Run({m_Bundle + "/Contents/MacOS/pkl-launcher"}, opts);
  EXPECT_EQ(result.status, 74);
  EXPECT_EQ(result.err, "pkl-launcher: cannot unpack the payload archive " + m_Resources +
                            "/Data.datx: the window module could not take a call for the main "
                            "thread\n");
  EXPECT_EQ(pkltest::ReadFile(m_Out + "/alerts"),
            "The package could not be unpacked.\nthe window module could not take a call for "
            "the main thread\n--\n");
  EXPECT_FALSE(pkltest::Exists(m_Out + "/out"));
  EXPECT_EQ(pkltest::ListTree(userTemp()), std::vector<std::string>{});
}

TEST_F(LauncherSmoke, NoTemporaryPlace) {
  makeBundle(R"(<Startup Exec="$Data$/tool"/>)");
  // A link already stands where the user's temporary folder would be. It leads to an existing
  // folder, yet the launcher is expected to refuse it.
  ASSERT_EQ(symlink(m_Scene.Root().c_str(), userTemp().c_str()), 0);
  pkltest::RunOptions opts = options();
  opts.env["HOME"] = std::nullopt;
  auto result = pkltest::Run({m_Bundle + "/Contents/MacOS/pkl-launcher"}, opts);
  EXPECT_EQ(result.status, 73);
  EXPECT_EQ(result.err,
            "The temporary folder could not be made.\n"
            "pkl-launcher: cannot make the working folder: " +
                userTemp() + ": is a symbolic link\n");
}

TEST_F(LauncherSmoke, ProgramKilledBySignal) {
  makeBundle(R"(<Startup Exec="$Data$/tool"/>)", "#!/bin/sh\nkill -USR1 $$\n");
  auto result = launch();
  // The launcher itself ends by the program's signal and does not turn it into an exit status. The
  // working folder must be gone all the same.
  EXPECT_EQ(result.signal, SIGUSR1);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(pkltest::ListTree(userTemp()), std::vector<std::string>{});
}

TEST_F(LauncherSmoke, SignalsArePassedOnAndTheSecondInstanceQuits) {
  // Reports its parent (the launcher), then waits for SIGTERM.
  makeBundle(R"(<Startup Exec="$Data$/tool"/>)",
             "#!/bin/sh\n"
             "trap 'echo TERM >> \"$OUT.log\"; exit 7' TERM\n"
             "echo $PPID > \"$OUT.pid\"\n"
             "while :; do sleep 0.05; done\n");
  pkltest::RunResult first;
  std::thread running([&] { first = launch(); });
  ASSERT_TRUE(WaitFor([&] { return pkltest::Exists(m_Out + "/out.pid"); }));
  // Taken before the leftover folder is made, since workingFolder returns the first match.
  const std::string folder = workingFolder();
  ASSERT_NE(folder, "");
  const auto before = pkltest::ListTree(folder);
  // A leftover of a killed run: the second launcher touches no folder, so it stays.
  pkltest::MakeDirs(userTemp() + "/VeltoPKL_TEMP.left");

  auto second = launch();
  EXPECT_EQ(second.status, 75);
  EXPECT_EQ(second.err, "pkl-launcher: another instance of org.example.hello is running\n");
  EXPECT_EQ(pkltest::ListTree(folder), before);
  EXPECT_TRUE(pkltest::Exists(userTemp() + "/VeltoPKL_TEMP.left"));

  pid_t launcher = static_cast<pid_t>(std::stoi(pkltest::ReadFile(m_Out + "/out.pid")));
  // Sent to the launcher alone. The single TERM line in the log and the trap's status 7 show that
  // it was passed on once and that the launcher waited for the program.
  kill(launcher, SIGTERM);
  running.join();
  EXPECT_EQ(first.status, 7);
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(pkltest::ReadFile(m_Out + "/out.log"), "TERM\n");
  EXPECT_EQ(pkltest::ListTree(userTemp()), std::vector<std::string>{"VeltoPKL_TEMP.left/"});
}

TEST_F(LauncherSmoke, WithoutIdentifierTwoRunsAtOnce) {
  // Without an identifier there is no single-instance guard, so both launches must run.
  setIdentifier("");
  makeBundle(R"(<Startup Exec="$Data$/tool"/>)",
             "#!/bin/sh\n"
             "touch \"$OUT.$$\"\n"
             "while [ ! -e \"$OUT.release\" ]; do sleep 0.05; done\n");
  pkltest::RunResult first, second;
  std::thread a([&] { first = launch(); });
  std::thread b([&] { second = launch(); });
  // Each program makes one file named after its process id and then waits for the release file.
  // Two entries therefore mean that both are running at the same moment.
  ASSERT_TRUE(WaitFor([&] { return pkltest::ListTree(m_Out).size() == 2; }));
  EXPECT_EQ(pkltest::ListTree(userTemp()).size() >= 2, true);
  pkltest::WriteFile(m_Out + "/out.release", "");
  a.join();
  b.join();
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(pkltest::ListTree(userTemp()), std::vector<std::string>{});
}

TEST_F(LauncherSmoke, SignalWhileUnpackingStopsTheRun) {
  // A payload of many files, long enough to unpack to be caught at it.
  stageFile("Data/tool", kReporter, 0755);
  std::string content(16384, '\0');
  unsigned state = 1;
  for (int i = 0; i < 3000; ++i) {
    // The seed is fixed, so the bytes are the same in every run: the first is 1103527590 >> 24 =
    // 65. The unsigned product wraps by definition. Such noise hardly compresses, so 3000 files of
    // 16384 bytes leave about 49 MB to unpack.
    for (char& c : content) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
    stageFile("Data/files/" + std::to_string(i), content, 0644);
  }
  pack("Data", "Data.datx");
  pkltest::RunResult result;
  std::thread running([&] { result = launch(); });
  std::string folder;
  pid_t launcher = -1;
  ASSERT_TRUE(WaitFor([&] { return !(folder = workingFolder()).empty(); }));
  // No program is running yet that could report its parent, so the process id is looked up in
  // /proc.
  ASSERT_TRUE(WaitFor([&] { return (launcher = launcherPid()) > 0; }));
  // Data showing up in the working folder means that unpacking has begun, and the signal is sent
  // only then.
  ASSERT_TRUE(WaitFor([&] { return pkltest::Exists(folder + "/Data"); }, 60));
  kill(launcher, SIGINT);
  running.join();
  // An ordinary exit with status 130, unlike ProgramKilledBySignal, where the launcher dies by the
  // signal.
  EXPECT_EQ(result.status, 128 + SIGINT);
  EXPECT_EQ(result.err, "pkl-launcher: stopped by SIGINT before the program started\n");
  EXPECT_FALSE(pkltest::Exists(m_Out + "/out"));
  EXPECT_EQ(pkltest::ListTree(userTemp()), std::vector<std::string>{});
}

// On a terminal: the progress line, and Ctrl-C, which the terminal sends to the
// program itself, reaches it once.
TEST_F(LauncherSmoke, OnATerminal) {
  makeBundle(R"(<Startup Exec="$Data$/tool"/>)",
             "#!/bin/sh\n"
             "trap 'echo INT >> \"$OUT.log\"' INT\n"
             "touch \"$OUT.started\"\n"
             "while [ ! -e \"$OUT.release\" ]; do sleep 0.05; done\n"
             "exit 5\n");
  pkltest::PseudoTerminal terminal;
  if (!terminal.ok()) GTEST_SKIP() << "no pseudo-terminal";
  pkltest::RunOptions opts = options();
  opts.terminal = terminal.device();
  pkltest::Background launcher({m_Bundle + "/Contents/MacOS/pkl-launcher"}, opts, "");
  ASSERT_TRUE(WaitFor([&] { return pkltest::Exists(m_Out + "/out.started"); }));
  ASSERT_TRUE(terminal.ReadUntil("100%\r\n"));
  ASSERT_TRUE(terminal.Type("\x03"));
  ASSERT_TRUE(WaitFor([&] { return pkltest::Exists(m_Out + "/out.log"); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  pkltest::WriteFile(m_Out + "/out.release", "");
  const std::string output = terminal.ReadToEnd();
  pkltest::RunResult result = launcher.Finish(60);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, 5);
  EXPECT_EQ(pkltest::ReadFile(m_Out + "/out.log"), "INT\n");
  EXPECT_NE(output.find("\r\033[KUnpacking [##------------------]  10%"), std::string::npos)
      << output;
  EXPECT_NE(output.find("\r\033[KUnpacking [####################] 100%\r\n"), std::string::npos)
      << output;
  EXPECT_EQ(pkltest::ListTree(userTemp()), std::vector<std::string>{});
}

}  // namespace
