// The launcher from end to end: bundles made with pklpack and opened as a user opens
// them (Name.app/Name), each run with its own temporary directory, home and runtime
// folder. A probe program in the payload records what it received.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/BundleTestTools.h"
#include "tests/support/TestSupport.h"

using namespace pkltest;

extern char** environ;

namespace {

constexpr const char* kTempFolderFailure =
    "The temporary folder for this application could not be created.";
constexpr const char* kExtractFailure = "The files of this application could not be extracted.";
constexpr const char* kLaunchFailure = "The application could not be started.";

// A launcher started in the background, its standard error going to a file.
class Background {
 public:
  Background(const std::vector<std::string>& inArgv, const RunOptions& inOptions,
             const std::string& inErrFile)
      : m_ErrFile(inErrFile) {
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      if (!inOptions.env.count(entry.substr(0, entry.find('=')))) envStrings.push_back(entry);
    }
    for (const auto& [key, value] : inOptions.env)
      if (value) envStrings.push_back(key + "=" + *value);
    std::vector<char*> envp, argv;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = inArgv;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    m_Pid = fork();
    if (m_Pid == 0) {
      int in = open("/dev/null", O_RDONLY);
      int err = open(inErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(in, 0);
      dup2(err, 1);
      dup2(err, 2);
      setpgid(0, 0);
      const rlimit noCore = {0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      if (!inOptions.cwd.empty() && chdir(inOptions.cwd.c_str()) != 0) _exit(125);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
  }
  ~Background() {
    if (m_Pid > 0 && !m_Done) {
      kill(m_Pid, SIGKILL);
      waitpid(m_Pid, nullptr, 0);
    }
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  pid_t pid() const { return m_Pid; }

  // Waits for the end; the status as RunResult gives it (128 + signal when killed).
  RunResult Wait(double inSeconds = 120) {
    RunResult result;
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<long>(inSeconds * 1000));
    while (waitpid(m_Pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) kill(m_Pid, SIGKILL);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_Done = true;
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) {
      result.signal = WTERMSIG(status);
      result.status = 128 + result.signal;
    }
    result.err = Exists(m_ErrFile) ? ReadFile(m_ErrFile) : "";
    return result;
  }

 private:
  pid_t m_Pid = -1;
  bool m_Done = false;
  std::string m_ErrFile;
};

std::string Canonical(const std::string& inPath) {
  return std::filesystem::canonical(inPath).string();
}

// The working folder of a run, from the program path the probe saw: W/Data/...
std::string WorkingFolderOf(const ProbeRecord& inRecord) {
  std::size_t at = inRecord.argv0.find("/Data/");
  return at == std::string::npos ? "" : inRecord.argv0.substr(0, at);
}

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Exists(BinDir() + "/pkl-launcher")) GTEST_SKIP() << "the launcher is not built";
    for (const char* folder : {"tmp", "home", "runtime", "bundles", "payload", "records"})
      MakeDirs(m_Scratch / folder);
    chmod((m_Scratch / "runtime").c_str(), 0700);
    WriteProbe(m_Scratch / "payload/run.sh");
  }

  // The environment of a user's launch: own temporary places, no display.
  RunOptions Options(const std::string& inRecord) const {
    RunOptions options;
    options.env["TMPDIR"] = m_Scratch / "tmp";
    options.env["HOME"] = m_Scratch / "home";
    options.env["XDG_RUNTIME_DIR"] = m_Scratch / "runtime";
    options.env["PKL_UI"] = "console";
    options.env["DISPLAY"] = std::nullopt;
    options.env["WAYLAND_DISPLAY"] = std::nullopt;
    options.env["LC_ALL"] = std::nullopt;
    options.env["LC_MESSAGES"] = std::nullopt;
    options.env["LANG"] = "en_US.UTF-8";
    options.env["PROBE_OUT"] = inRecord;
    options.env["PROBE_RELEASE"] = std::nullopt;
    options.timeoutSeconds = 180;
    return options;
  }

  std::string Record(const std::string& inName) const { return m_Scratch / ("records/" + inName); }

  // Makes Name.app in bundles/ from inData with the given options; returns its path.
  std::string MakeBundle(const std::string& inName, const std::vector<std::string>& inOptions,
                         const std::string& inData = "") {
    std::string bundle = m_Scratch / ("bundles/" + inName + ".app");
    std::vector<std::string> arguments = {"create", bundle, "--data",
                                          inData.empty() ? m_Scratch / "payload" : inData};
    arguments.insert(arguments.end(), inOptions.begin(), inOptions.end());
    RunOptions options;
    options.env["TMPDIR"] = m_Scratch / "tmp";
    RunResult result = Pklpack(arguments, options);
    EXPECT_EQ(result.status, 0) << result.err;
    return bundle;
  }

  static std::string Opener(const std::string& inBundle) {
    std::string name = inBundle.substr(inBundle.rfind('/') + 1);
    return inBundle + "/" + name.substr(0, name.size() - 4);
  }

  RunResult Open(const std::string& inBundle, const RunOptions& inOptions,
                 const std::vector<std::string>& inArguments = {}) {
    std::vector<std::string> argv = {Opener(inBundle)};
    argv.insert(argv.end(), inArguments.begin(), inArguments.end());
    return pkltest::Run(argv, inOptions);
  }

  std::string UserTemp(uid_t inUid = getuid()) const {
    return m_Scratch / ("tmp/pkl-" + std::to_string(inUid));
  }

  // Nothing of a run is left in the temporary places: only folders and lock files.
  void ExpectClean(const std::vector<std::string>& inRoots = {}) {
    std::vector<std::string> roots = inRoots;
    if (roots.empty()) roots = {m_Scratch / "tmp", m_Scratch / "home", m_Scratch / "runtime"};
    for (const std::string& root : roots) {
      for (const std::string& path : ListTree(root)) {
        bool folder = path.back() == '/';
        std::string name = std::filesystem::path(folder ? path.substr(0, path.size() - 1) : path)
                               .filename()
                               .string();
        bool lock = !folder && name.size() > 5 && name.ends_with(".lock");
        bool leftover = folder ? name.rfind("VeltoPKL_TEMP", 0) == 0 : !lock;
        EXPECT_FALSE(leftover) << "left over in " << root << ": " << path;
      }
    }
  }

  TempDir m_Scratch;
};

TEST_F(LauncherTest, ProgramReceivesPathArgumentsAndEnvironment) {
  std::string bundle = MakeBundle(
      "Hello", {"--exec", "$Data$/run.sh", "--param", "hello world", "--id", "org.example.e2e"});
  RunOptions options = Options(Record("run"));
  options.env["PROBE_MARK"] = "inherited";
  options.env["PROBE_EXIT"] = "7";
  options.cwd = m_Scratch / "records";
  RunResult result = Open(bundle, options, {"x y", "ü", ""});
  EXPECT_EQ(result.status, 7) << result.err;
  EXPECT_EQ(result.err, "");

  ProbeRecord record = ReadProbeRecord(Record("run"));
  std::string working = WorkingFolderOf(record);
  EXPECT_EQ(working.rfind(UserTemp() + "/VeltoPKL_TEMP", 0), 0u) << record.argv0;
  EXPECT_EQ(record.argv0, working + "/Data/run.sh");
  EXPECT_EQ(record.args, (std::vector<std::string>{"hello world", "x y", "ü", ""}));
  EXPECT_EQ(record.argc, 4);
  EXPECT_EQ(record.bundle, Canonical(bundle));
  EXPECT_EQ(record.mark, "inherited");
  EXPECT_EQ(record.pwd, Canonical(m_Scratch / "records"));
  EXPECT_FALSE(Exists(working));
  struct stat st;
  ASSERT_EQ(lstat(UserTemp().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ExpectClean();

  options.env["PROBE_EXIT"] = "0";
  EXPECT_EQ(Open(bundle, options).status, 0);
  ExpectClean();
}

TEST_F(LauncherTest, WithoutInfoArchiveThePayloadIsScanned) {
  MakeDirs(m_Scratch / "scan");
  WriteFile(m_Scratch / "scan/.hidden", "#!/bin/sh\ntouch \"$PROBE_OUT.hidden\"\n", 0755);
  WriteFile(m_Scratch / "scan/notes.txt", "not a program\n", 0644);
  WriteProbe(m_Scratch / "scan/tool");
  std::string bundle = MakeBundle("Scan", {}, m_Scratch / "scan");
  ASSERT_FALSE(Exists(bundle + "/Contents/Resources/Info.datx"));
  RunResult result = Open(bundle, Options(Record("scan")));
  EXPECT_EQ(result.status, 0) << result.err;
  ProbeRecord record = ReadProbeRecord(Record("scan"));
  EXPECT_EQ(record.argv0, WorkingFolderOf(record) + "/Data/tool");
  EXPECT_EQ(record.argc, 0);
  EXPECT_FALSE(Exists(Record("scan.hidden")));
  ExpectClean();
}

TEST_F(LauncherTest, UnusableStartupDescriptionsFallBackToTheScan) {
  MakeDirs(m_Scratch / "scan");
  WriteProbe(m_Scratch / "scan/tool");
  struct Case {
    const char* name;
    std::string startup;  // written as --startup; empty: garbage Info.datx instead
  };
  const std::vector<Case> cases = {
      {"NotAContainer", ""},
      {"Malformed", "<Startup Exec='$Data$/missing' Param='p'"},
      {"Rootless", "<?xml version=\"1.0\"?>\n<!-- no root element -->\n"},
      {"WithoutExec", "<Startup Param=\"p\"/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bundle;
    if (c.startup.empty()) {
      bundle = MakeBundle(c.name, {"--exec", "$Data$/missing"}, m_Scratch / "scan");
      std::string garbage;
      for (int i = 0; i < 5000; ++i) garbage += static_cast<char>((i * 7919) % 251);
      WriteFile(bundle + "/Contents/Resources/Info.datx", garbage);
    } else {
      WriteFile(m_Scratch / "Startup.xml", c.startup);
      bundle = MakeBundle(c.name, {"--startup", m_Scratch / "Startup.xml"}, m_Scratch / "scan");
    }
    RunResult result = Open(bundle, Options(Record(c.name)));
    EXPECT_EQ(result.status, 0) << result.err;
    ASSERT_TRUE(Exists(Record(c.name)));
    ProbeRecord record = ReadProbeRecord(Record(c.name));
    EXPECT_EQ(record.argv0, WorkingFolderOf(record) + "/Data/tool");
    EXPECT_EQ(record.argc, 0);
    ExpectClean();
  }
}

TEST_F(LauncherTest, StartupDescriptionsInOtherEncodingsAreRead) {
  // ISO-8859-1 and UTF-16 the XML reader knows itself; SCSU it reads only through ICU,
  // which the launcher loads when it first meets such an encoding. In SCSU's initial
  // window, as in ISO-8859-1, the byte E9 is U+00E9.
  auto utf16 = [](const std::string& inAscii) {
    std::string out = "\xFF\xFE";
    for (char c : inAscii) {
      out += c == '~' ? '\xE9' : c;
      out += '\0';
    }
    return out;
  };
  const std::string body = "<Startup Exec=\"$Data$/run.sh\" Param=\"caf~\"/>\n";
  auto declared = [&](const std::string& inEncoding) {
    std::string text = "<?xml version=\"1.0\" encoding=\"" + inEncoding + "\"?>\n" + body;
    text.replace(text.find('~'), 1, "\xE9");
    return text;
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Latin1", declared("ISO-8859-1")},
      {"Utf16", utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n" + body)},
      {"Scsu", declared("SCSU")},
  };
  for (const auto& [name, startup] : cases) {
    SCOPED_TRACE(name);
    WriteFile(m_Scratch / "Startup.xml", startup);
    std::string bundle = MakeBundle(name, {"--startup", m_Scratch / "Startup.xml"});
    RunResult result = Open(bundle, Options(Record(name)));
    EXPECT_EQ(result.status, 0) << result.err;
    ProbeRecord record = ReadProbeRecord(Record(name));
    EXPECT_EQ(record.argv0, WorkingFolderOf(record) + "/Data/run.sh");
    EXPECT_EQ(record.args, (std::vector<std::string>{"caf\xC3\xA9"}));
    ExpectClean();
  }
}

TEST_F(LauncherTest, ExecNamingAMissingFileCannotStart) {
  std::string bundle = MakeBundle("Missing", {"--exec", "$Data$/not-there", "--param", "p"});
  RunResult result = Open(bundle, Options(Record("missing")));
  EXPECT_EQ(result.status, 126);
  EXPECT_NE(result.err.find(kLaunchFailure), std::string::npos) << result.err;
  ExpectClean();
}

TEST_F(LauncherTest, MissingPayloadArchive) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    int status;
  };
  const std::vector<Case> cases = {
      {"Scan", {}, 127},
      {"Exec", {"--exec", "$Data$/run.sh"}, 126},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bundle = MakeBundle(c.name, c.options);
    ASSERT_EQ(unlink((bundle + "/Contents/Resources/Data.datx").c_str()), 0);
    RunResult result = Open(bundle, Options(Record(c.name)));
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_NE(result.err, "");
    EXPECT_EQ(result.err.find(kExtractFailure), std::string::npos) << result.err;
    EXPECT_FALSE(Exists(Record(c.name)));
    ExpectClean();
  }
}

TEST_F(LauncherTest, DamagedPayloadIsNotStarted) {
  std::string noise;
  unsigned state = 12345;
  for (int i = 0; i < 300000; ++i) {
    state = state * 1103515245u + 12345u;
    noise += static_cast<char>(state >> 24);
  }
  WriteFile(m_Scratch / "payload/noise.bin", noise);
  struct Case {
    const char* name;
    void (*damage)(const std::string& inContainer);
  };
  const std::vector<Case> cases = {
      {"TruncatedToHalf",
       [](const std::string& p) {
         ASSERT_EQ(truncate(p.c_str(), std::filesystem::file_size(p) / 2), 0);
       }},
      {"TruncatedBelowOneBlock",
       [](const std::string& p) { ASSERT_EQ(truncate(p.c_str(), 100), 0); }},
      {"ByteFlippedInTheMiddle",
       [](const std::string& p) {
         std::string bytes = ReadFile(p);
         bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5a);
         WriteFile(p, bytes);
       }},
      {"HeadOverwritten",  // the archive's first block sits at the container's end
       [](const std::string& p) {
         std::string bytes = ReadFile(p);
         for (std::size_t i = bytes.size() - 4096; i < bytes.size(); ++i) bytes[i] = '\xff';
         WriteFile(p, bytes);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bundle = MakeBundle(c.name, {"--exec", "$Data$/run.sh"});
    c.damage(bundle + "/Contents/Resources/Data.datx");
    RunResult result = Open(bundle, Options(Record(c.name)));
    EXPECT_EQ(result.status, 74) << result.err;
    EXPECT_NE(result.err.find(kExtractFailure), std::string::npos) << result.err;
    EXPECT_FALSE(Exists(Record(c.name))) << "the program was started";
    ExpectClean();
  }
}

TEST_F(LauncherTest, NoUsableTemporaryPlace) {
  std::string bundle = MakeBundle("Temp", {"--exec", "$Data$/run.sh"});
  MakeDirs(m_Scratch / "elsewhere");
  WriteFile(m_Scratch / "elsewhere/keep", "keep\n");
  struct Case {
    const char* name;
    void (*prepare)(const std::string& inScratch);
  };
  const std::vector<Case> cases = {
      {"TemporaryDirectoryMissing", [](const std::string&) {}},
      {"UserFolderOpenToOthers",
       [](const std::string& s) {
         MakeDirs(s + "/badtmp/pkl-" + std::to_string(getuid()));
         chmod((s + "/badtmp/pkl-" + std::to_string(getuid())).c_str(), 0777);
       }},
      {"UserFolderIsALink",
       [](const std::string& s) {
         MakeDirs(s + "/linktmp");
         const std::string link = s + "/linktmp/pkl-" + std::to_string(getuid());
         ASSERT_EQ(symlink((s + "/elsewhere").c_str(), link.c_str()), 0);
       }},
  };
  const std::map<std::string, std::string> temporaryDirectory = {
      {"TemporaryDirectoryMissing", "no-such-tmp"},
      {"UserFolderOpenToOthers", "badtmp"},
      {"UserFolderIsALink", "linktmp"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare(m_Scratch.path());
    RunOptions options = Options(Record(c.name));
    options.env["TMPDIR"] = m_Scratch / temporaryDirectory.at(c.name);
    options.env["XDG_RUNTIME_DIR"] = std::nullopt;
    options.env["HOME"] = m_Scratch / "no-such-home";
    RunResult result = Open(bundle, options);
    EXPECT_EQ(result.status, 73) << result.err;
    EXPECT_NE(result.err.find(kTempFolderFailure), std::string::npos) << result.err;
    EXPECT_FALSE(Exists(Record(c.name)));
    EXPECT_FALSE(Exists(m_Scratch / "no-such-home"));
  }
  EXPECT_EQ(ListTree(m_Scratch / "elsewhere"), std::vector<std::string>{"keep"});

  // With the temporary directory unusable the runtime folder serves.
  RunOptions fallback = Options(Record("fallback"));
  fallback.env["TMPDIR"] = m_Scratch / "badtmp";
  RunResult result = Open(bundle, fallback);
  EXPECT_EQ(result.status, 0) << result.err;
  ProbeRecord record = ReadProbeRecord(Record("fallback"));
  EXPECT_EQ(WorkingFolderOf(record).rfind(m_Scratch / "runtime/pkl/VeltoPKL_TEMP", 0), 0u)
      << record.argv0;
  ExpectClean();

  // An unprivileged user who may not write into the temporary directory.
  auto user = UnprivilegedUser();
  if (!user) return;
  MakeDirs(m_Scratch / "rootonly");
  chmod((m_Scratch / "rootonly").c_str(), 0755);
  RunOptions unprivileged = Options(m_Scratch / "rootonly/record");
  unprivileged.uid = user;
  unprivileged.env["TMPDIR"] = m_Scratch / "rootonly";
  unprivileged.env["XDG_RUNTIME_DIR"] = std::nullopt;
  unprivileged.env["HOME"] = m_Scratch / "no-such-home";
  RunResult denied = Open(bundle, unprivileged);
  EXPECT_EQ(denied.status, 73) << denied.err;
  EXPECT_NE(denied.err.find(kTempFolderFailure), std::string::npos) << denied.err;
  EXPECT_EQ(ListTree(m_Scratch / "rootonly"), std::vector<std::string>{});
}

TEST_F(LauncherTest, SameIdentifierTwice) {
  std::string bundle = MakeBundle("First", {"--exec", "$Data$/run.sh", "--id", "org.example.once"});
  std::string other = MakeBundle("Other", {"--exec", "$Data$/run.sh", "--id", "org.example.once"});
  RunOptions first = Options(Record("first"));
  first.env["PROBE_RELEASE"] = m_Scratch / "release";
  Background running({Opener(bundle)}, first, m_Scratch / "first.err");
  ASSERT_TRUE(WaitForFile(Record("first")));
  ProbeRecord record = ReadProbeRecord(Record("first"));
  std::string working = WorkingFolderOf(record);
  std::vector<std::string> before = ListTree(working);

  for (const std::string& second : {bundle, other}) {
    RunResult result = Open(second, Options(Record("second")));
    EXPECT_EQ(result.status, 75) << result.err;
    EXPECT_NE(result.err, "");
    EXPECT_FALSE(Exists(Record("second")));
  }
  EXPECT_EQ(ListTree(working), before) << "the first run's folder was touched";

  WriteFile(m_Scratch / "release", "");
  RunResult ended = running.Wait();
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_FALSE(Exists(working));
  ExpectClean();
}

TEST_F(LauncherTest, BundlesRunSideBySide) {
  std::string a = MakeBundle("A", {"--exec", "$Data$/run.sh", "--id", "org.example.a"});
  std::string b = MakeBundle("B", {"--exec", "$Data$/run.sh"});
  // Two bundles at once, and a bundle without identifier twice at once.
  std::vector<std::pair<std::string, std::string>> runs = {{a, "a"}, {b, "b1"}, {b, "b2"}};
  std::vector<std::unique_ptr<Background>> started;
  for (const auto& [bundle, name] : runs) {
    RunOptions options = Options(Record(name));
    options.env["PROBE_RELEASE"] = m_Scratch / "release";
    started.push_back(std::make_unique<Background>(std::vector<std::string>{Opener(bundle)},
                                                   options, m_Scratch / (name + ".err")));
  }
  std::vector<std::string> folders;
  for (const auto& [bundle, name] : runs) {
    ASSERT_TRUE(WaitForFile(Record(name))) << name;
    folders.push_back(WorkingFolderOf(ReadProbeRecord(Record(name))));
  }
  EXPECT_NE(folders[0], folders[1]);
  EXPECT_NE(folders[1], folders[2]);
  EXPECT_NE(folders[0], folders[2]);
  for (const auto& folder : folders) EXPECT_TRUE(Exists(folder + "/Data/run.sh")) << folder;
  WriteFile(m_Scratch / "release", "");
  for (auto& run : started) {
    RunResult result = run->Wait();
    EXPECT_EQ(result.status, 0) << result.err;
  }
  for (const auto& folder : folders) EXPECT_FALSE(Exists(folder));
  ExpectClean();
}

TEST_F(LauncherTest, KilledLaunchersFolderIsSweptOnceItsProgramEnds) {
  // Orphaned programs come back to this process, so the test can wait for them.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  std::string bundle = MakeBundle("Killed", {"--exec", "$Data$/run.sh", "--id", "org.example.k"});
  std::string later = MakeBundle("Later", {"--exec", "$Data$/run.sh"});
  RunOptions options = Options(Record("killed"));
  options.env["PROBE_RELEASE"] = m_Scratch / "release";
  Background launcher({Opener(bundle)}, options, m_Scratch / "killed.err");
  ASSERT_TRUE(WaitForFile(Record("killed")));
  ProbeRecord record = ReadProbeRecord(Record("killed"));
  std::string working = WorkingFolderOf(record);
  kill(launcher.pid(), SIGKILL);
  EXPECT_EQ(launcher.Wait().signal, SIGKILL);

  // While the killed run's program lives, its folder stays, and so does the instance
  // lock it shares: the same identifier does not start again.
  EXPECT_EQ(Open(later, Options(Record("later1"))).status, 0);
  EXPECT_EQ(Open(bundle, Options(Record("again"))).status, 75);
  EXPECT_TRUE(Exists(working + "/Data/run.sh"));

  WriteFile(m_Scratch / "release", "");
  int status = 0;
  EXPECT_EQ(waitpid(record.pid, &status, 0), record.pid);
  EXPECT_TRUE(Exists(working)) << "nobody runs the sweep until the next launch";
  EXPECT_EQ(Open(later, Options(Record("later2"))).status, 0);
  EXPECT_FALSE(Exists(working));
  ExpectClean();
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST_F(LauncherTest, SignalsArePassedOnToTheProgram) {
  std::string bundle = MakeBundle("Term", {"--exec", "$Data$/run.sh"});
  struct Case {
    const char* name;
    int signal;
    std::map<std::string, std::string> env;
    int status;
  };
  const std::map<std::string, std::string> dies = {{"PROBE_SLEEP", "120"}};
  const std::vector<Case> cases = {
      {"TermKillsTheProgram", SIGTERM, dies, 128 + SIGTERM},
      {"IntKillsTheProgram", SIGINT, dies, 128 + SIGINT},
      {"HupKillsTheProgram", SIGHUP, dies, 128 + SIGHUP},
      {"QuitKillsTheProgram", SIGQUIT, dies, 128 + SIGQUIT},
      {"ProgramHandlesTerm",
       SIGTERM,
       {{"PROBE_TRAP", "1"}, {"PROBE_RELEASE", "/nonexistent/never"}},
       42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options = Options(Record(c.name));
    for (const auto& [key, value] : c.env) options.env[key] = value;
    options.cwd = m_Scratch / "records";  // where a core file of SIGQUIT would go
    Background launcher({Opener(bundle)}, options, m_Scratch / "term.err");
    ASSERT_TRUE(WaitForFile(Record(c.name)));
    std::string working = WorkingFolderOf(ReadProbeRecord(Record(c.name)));
    // The shell installs its trap before it writes the record.
    kill(launcher.pid(), c.signal);
    RunResult result = launcher.Wait();
    EXPECT_EQ(result.status, c.status) << result.err;
    if (c.status == 42) {
      EXPECT_TRUE(Exists(Record(c.name) + ".signal"));
    }
    EXPECT_FALSE(Exists(working));
    ExpectClean();
  }
}

TEST_F(LauncherTest, LinksOutOfThePayloadAreNotFollowedOnCleanUp) {
  MakeDirs(m_Scratch / "precious/inner");
  WriteFile(m_Scratch / "precious/inner/keep.txt", "keep\n");
  WriteFile(m_Scratch / "home/.profile", "home file\n");
  ASSERT_EQ(symlink((m_Scratch / "precious").c_str(), (m_Scratch / "payload/outside").c_str()), 0);
  ASSERT_EQ(symlink((m_Scratch / "home").c_str(), (m_Scratch / "payload/home").c_str()), 0);
  ASSERT_EQ(symlink("../../..", (m_Scratch / "payload/up").c_str()), 0);
  MakeDirs(m_Scratch / "payload/locked");
  WriteFile(m_Scratch / "payload/locked/file", "in a read-only folder\n");
  chmod((m_Scratch / "payload/locked").c_str(), 0555);
  std::string bundle = MakeBundle("Links", {"--exec", "$Data$/run.sh"});
  chmod((m_Scratch / "payload/locked").c_str(), 0755);

  std::vector<std::string> precious = Snapshot(m_Scratch / "precious");
  RunResult result = Open(bundle, Options(Record("links")));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(Snapshot(m_Scratch / "precious"), precious);
  EXPECT_EQ(ReadFile(m_Scratch / "home/.profile"), "home file\n");
  EXPECT_FALSE(Exists(WorkingFolderOf(ReadProbeRecord(Record("links")))));
  ASSERT_EQ(unlink((m_Scratch / "home/.profile").c_str()), 0);
  ExpectClean();
}

TEST_F(LauncherTest, SpacesAndNonAsciiInBundleAndPayloadPaths) {
  const std::string data = m_Scratch / "pay load é";
  MakeDirs(data + "/sub dir ü");
  WriteProbe(data + "/sub dir ü/run me é.sh");
  MakeDirs(m_Scratch / "bundles/my bündle ü");
  std::string bundle =
      MakeBundle("my bündle ü/Hello Wörld",
                 {"--exec", "$Data$/sub dir ü/run me é.sh", "--param", "ä b  c"}, data);
  RunOptions options = Options(Record("unicode"));
  options.cwd = m_Scratch / "bundles/my bündle ü";
  RunResult result = Open(bundle, options, {"日本 語"});
  EXPECT_EQ(result.status, 0) << result.err;
  ProbeRecord record = ReadProbeRecord(Record("unicode"));
  EXPECT_EQ(record.argv0, WorkingFolderOf(record) + "/Data/sub dir ü/run me é.sh");
  EXPECT_EQ(record.args, (std::vector<std::string>{"ä b  c", "日本 語"}));
  EXPECT_EQ(record.bundle, Canonical(bundle));
  ExpectClean();
}

TEST_F(LauncherTest, ReadOnlyBundle) {
  std::string bundle =
      MakeBundle("ReadOnly", {"--exec", "$Data$/run.sh", "--id", "org.example.ro"});
  pkltest::Run({"/bin/chmod", "-R", "a-w", bundle});
  std::vector<std::string> before = Snapshot(bundle);
  RunResult result = Open(bundle, Options(Record("root")));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(Exists(Record("root")));
  ExpectClean();

  if (auto user = UnprivilegedUser()) {
    // The user's own temporary places; the bundle belongs to root and is read-only.
    TempDir userScratch;
    for (const char* folder : {"tmp", "home", "runtime"}) {
      MakeDirs(userScratch / folder);
      ASSERT_EQ(chown((userScratch / folder).c_str(), *user, static_cast<gid_t>(-1)), 0);
    }
    chmod((userScratch / "runtime").c_str(), 0700);
    RunOptions options = Options(userScratch / "tmp/record");
    options.uid = user;
    options.env["TMPDIR"] = userScratch / "tmp";
    options.env["HOME"] = userScratch / "home";
    options.env["XDG_RUNTIME_DIR"] = userScratch / "runtime";
    RunResult unprivileged = Open(bundle, options);
    EXPECT_EQ(unprivileged.status, 0) << unprivileged.err;
    ProbeRecord record = ReadProbeRecord(userScratch / "tmp/record");
    EXPECT_EQ(WorkingFolderOf(record).rfind(userScratch / ("tmp/pkl-" + std::to_string(*user)), 0),
              0u)
        << record.argv0;
    unlink((userScratch / "tmp/record").c_str());
    ExpectClean({userScratch / "tmp", userScratch / "home", userScratch / "runtime"});
  }
  EXPECT_EQ(Snapshot(bundle), before);
  pkltest::Run({"/bin/chmod", "-R", "u+w", bundle});
}

}  // namespace

namespace {

TEST_F(LauncherTest, AlertTextsComeFromTheTablesPklpackWrote) {
  MakeDirs(m_Scratch / "strings/fr.lproj");
  WriteFile(m_Scratch / "strings/fr.lproj/Localizable.strings",
            "/* only one key */\n\"PKL_TEMPFOLDERCREATEFAILURE\" = \"Pas de dossier "
            "\\\"temporaire\\\".\";\n");
  std::string tables = MakeBundle("Tables", {"--exec", "$Data$/run.sh"});
  std::string custom =
      MakeBundle("Custom", {"--exec", "$Data$/run.sh", "--strings", m_Scratch / "strings"});
  struct Case {
    std::string bundle, language, expected;
  };
  const std::vector<Case> cases = {
      {tables, "en_US.UTF-8", kTempFolderFailure},
      {tables, "ja_JP.UTF-8", "このアプリケーションの一時フォルダを作成できませんでした。"},
      {tables, "de_DE.UTF-8", kTempFolderFailure},
      {custom, "fr_FR.UTF-8", "Pas de dossier \"temporaire\"."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    RunOptions options = Options(Record("alert"));
    options.env["LANG"] = c.language;
    options.env["TMPDIR"] = m_Scratch / "no-such-tmp";
    options.env["XDG_RUNTIME_DIR"] = std::nullopt;
    options.env["HOME"] = m_Scratch / "no-such-home";
    RunResult result = Open(c.bundle, options);
    EXPECT_EQ(result.status, 73);
    EXPECT_NE(result.err.find(c.expected), std::string::npos) << result.err;
  }
}

}  // namespace
