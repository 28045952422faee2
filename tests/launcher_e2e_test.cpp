// The launcher from end to end: bundles made with pklpack and opened as a user opens
// them (Name.app/Name, or the one file), each run with its own temporary directory,
// home and runtime folder. Every case runs for both forms of a bundle: the bundle is
// made (and damaged) as a folder and, for the one-file form, converted before it is
// opened. A probe program in the payload records what it received.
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

#include "PKLStandard/Linux/CPKLUtil.h"
#include "tests/support/Background.h"
#include "tests/support/Digests.h"
#include "tests/support/HandMadeArchive.h"
#include "tests/support/LaunchScene.h"
#include "tests/support/Probe.h"
#include "tests/support/Staging.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TreeSnapshot.h"

using namespace pkltest;

namespace {

// The tests look for these texts with find(), so the launcher may print more around them. They are
// the English wording, which Options() selects through LANG; a case with another language brings
// its own expected text.
constexpr const char* kTempFolderFailure =
    "The temporary folder for this application could not be created.";
constexpr const char* kExtractFailure = "The files of this application could not be extracted.";
constexpr const char* kLaunchFailure = "The application could not be started.";

// canonical() resolves symbolic links and throws when the path does not exist, so call it while
// the file or folder is still there. It brings an expected path into the form in which the probe
// reports its bundle and working directory.
std::string Canonical(const std::string& inPath) {
  return std::filesystem::canonical(inPath).string();
}

// The working folder of a run, from the program path the probe saw: W/Data/...
std::string WorkingFolderOf(const ProbeRecord& inRecord) {
  // The cut is at the first "/Data/": T/VeltoPKL_TEMPx/Data/run.sh gives T/VeltoPKL_TEMPx. A scene
  // placed below a folder that is itself called Data would be cut too early. A program path
  // without that part gives an empty string.
  std::size_t at = inRecord.argv0.find("/Data/");
  return at == std::string::npos ? "" : inRecord.argv0.substr(0, at);
}

// GoogleTest builds a new fixture for each test and form, so scenes are not shared between tests.
// A test works on the folder path that MakeBundle returns, changes that folder if it needs damage,
// and leaves the conversion to Open or Start, which pass the path through Formed.
class LauncherTest : public ::testing::TestWithParam<BundleForm> {
 protected:
  void SetUp() override {
    // GTEST_SKIP in SetUp also skips the test body, so a build without the launcher reports
    // skipped tests and not failures.
    if (!Exists(BinDir() + "/pkl-launcher")) GTEST_SKIP() << "the launcher is not built";
    for (const char* folder : {"payload", "records"}) MakeDirs(m_Scene / folder);
    WriteProbe(m_Scene / "payload/run.sh");
  }

  // The environment of a user's launch: the scene's own temporary places, no display,
  // English messages.
  RunOptions Options(const std::string& inRecord) const {
    RunOptions options = m_Scene.Options();
    options.env["LANG"] = "en_US.UTF-8";
    options.env["PROBE_OUT"] = inRecord;
    // nullopt stands for an absent variable, as distinct from an empty one. A test that needs its
    // program to stay alive sets PROBE_RELEASE afterwards to the path of a file it writes when the
    // program may end.
    options.env["PROBE_RELEASE"] = std::nullopt;
    // Must stay above the 120 seconds that the signal test lets its probe sleep, so that the
    // probe's own end comes before this limit.
    options.timeoutSeconds = 180;
    return options;
  }

  // The presence of this file is how a test tells whether the program ran. Give each run that is
  // expected to start its own name within a test, or a record left by an earlier run would answer
  // for a later one.
  std::string Record(const std::string& inName) const { return m_Scene / ("records/" + inName); }

  // Makes Name.app in bundles/ from inData with the given options; returns its path.
  std::string MakeBundle(const std::string& inName, const std::vector<std::string>& inOptions,
                         const std::string& inData = "") {
    // An empty inData selects the shared payload that SetUp filled with the probe as run.sh. Files
    // a test adds to that payload must be written before this call.
    std::vector<std::string> arguments = {"--data", inData.empty() ? m_Scene / "payload" : inData};
    arguments.insert(arguments.end(), inOptions.begin(), inOptions.end());
    return m_Scene.Pack(inName, arguments);
  }

  static std::string Opener(const std::string& inBundle) { return LaunchScene::Opener(inBundle); }

  // The bundle in the form under test.
  std::string Formed(const std::string& inBundle) const {
    // Tests call this again after opening a bundle to work out the path the probe should have
    // reported, so the same bundle must give the same path each time.
    return m_Scene.InForm(inBundle, GetParam());
  }

  RunResult Open(const std::string& inBundle, const RunOptions& inOptions,
                 const std::vector<std::string>& inArguments = {}) {
    // The conversion happens here, not in MakeBundle, so damage done to the folder has to come
    // before this call to reach the one-file form.
    return LaunchScene::Open(Formed(inBundle), inOptions, inArguments);
  }
  Background Start(const std::string& inBundle, const RunOptions& inOptions,
                   const std::string& inLogStem) {
    return LaunchScene::Start(Formed(inBundle), inOptions, inLogStem);
  }

  std::string UserTemp(uid_t inUid = getuid()) const { return m_Scene.UserTemp(inUid); }

  // Nothing of a run is left in the temporary places: only folders and lock files.
  void ExpectClean(const std::vector<std::string>& inRoots = {}) {
    std::vector<std::string> roots = inRoots;
    // Without arguments the scene's own three places are searched. A run as another user has its
    // places in another scene and must name them, as ReadOnlyBundle does.
    if (roots.empty()) roots = {m_Scene.Tmp(), m_Scene.Home(), m_Scene.RunDir()};
    for (const std::string& root : roots)
      for (const std::string& path : LeftoversBelow(root))
        ADD_FAILURE() << "left over in " << root << ": " << path;
  }

  LaunchScene m_Scene;
};

TEST_P(LauncherTest, ProgramReceivesPathArgumentsAndEnvironment) {
  // $Data$ stands for the Data folder inside the working folder, so this Exec becomes
  // W/Data/run.sh. The identifier matters for the second opening below, which would be refused if
  // the first run still held it.
  std::string bundle = MakeBundle(
      "Hello", {"--exec", "$Data$/run.sh", "--param", "hello world", "--id", "org.example.e2e"});
  RunOptions options = Options(Record("run"));
  options.env["PROBE_MARK"] = "inherited";
  options.env["PROBE_EXIT"] = "7";
  options.cwd = m_Scene / "records";
  // The empty third argument checks that it arrives as an argument of its own and is not dropped
  // on the way.
  RunResult result = Open(bundle, options, {"x y", "ü", ""});
  EXPECT_EQ(result.status, 7) << result.err;
  EXPECT_EQ(result.err, "");

  ProbeRecord record = ReadProbeRecord(Record("run"));
  std::string working = WorkingFolderOf(record);
  // rfind with position 0 can match at the start alone, so a result of 0 means that the path
  // begins with this prefix.
  EXPECT_EQ(working.rfind(UserTemp() + "/VeltoPKL_TEMP", 0), 0u) << record.argv0;
  EXPECT_EQ(record.argv0, working + "/Data/run.sh");
  // The bundle's Param comes first and stays one argument despite its space; the user's three
  // follow unchanged. That makes 1 + 3 = 4.
  EXPECT_EQ(record.args, (std::vector<std::string>{"hello world", "x y", "ü", ""}));
  EXPECT_EQ(record.argc, 4);
  EXPECT_EQ(record.bundle, Canonical(Formed(bundle)));
  EXPECT_EQ(record.mark, "inherited");
  // The program keeps the directory the user launched from; it is not moved into the working
  // folder.
  EXPECT_EQ(record.pwd, Canonical(m_Scene / "records"));
  EXPECT_FALSE(Exists(working));
  struct stat st;
  // lstat does not follow links, so a link in place of the user folder would show its own mode
  // here. The mask 07777 takes in the set-id and sticky bits as well, so 0700 has to match
  // exactly.
  ASSERT_EQ(lstat(UserTemp().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ExpectClean();

  // Opening the same bundle again shows that the first run gave up its identifier and left a user
  // folder that the next run accepts.
  options.env["PROBE_EXIT"] = "0";
  EXPECT_EQ(Open(bundle, options).status, 0);
  ExpectClean();
}

TEST_P(LauncherTest, WithoutInfoArchiveThePayloadIsScanned) {
  MakeDirs(m_Scene / "scan");
  // If the scan chose this hidden program, it would leave records/scan.hidden behind, which the
  // test looks for at the end. The text file beside it is visible but not executable, so tool is
  // the one candidate left.
  WriteFile(m_Scene / "scan/.hidden", "#!/bin/sh\ntouch \"$PROBE_OUT.hidden\"\n", 0755);
  WriteFile(m_Scene / "scan/notes.txt", "not a program\n", 0644);
  WriteProbe(m_Scene / "scan/tool");
  std::string bundle = MakeBundle("Scan", {}, m_Scene / "scan");
  // A precondition of the test: packed without options, the bundle has no information archive, and
  // so the launcher has nothing but the payload to go by.
  ASSERT_FALSE(Exists(bundle + "/Contents/Resources/Info.datx"));
  RunResult result = Open(bundle, Options(Record("scan")));
  EXPECT_EQ(result.status, 0) << result.err;
  ProbeRecord record = ReadProbeRecord(Record("scan"));
  EXPECT_EQ(record.argv0, WorkingFolderOf(record) + "/Data/tool");
  EXPECT_EQ(record.argc, 0);
  EXPECT_FALSE(Exists(Record("scan.hidden")));
  ExpectClean();
}

TEST_P(LauncherTest, UnusableStartupDescriptionsFallBackToTheScan) {
  MakeDirs(m_Scene / "scan");
  WriteProbe(m_Scene / "scan/tool");
  struct Case {
    const char* name;
    std::string startup;  // written as --startup; empty: garbage Info.datx instead
  };
  // Where a case mentions $Data$/missing, no such file is in the payload. Had the launcher used
  // that Exec, the run would end with 126 as in ExecNamingAMissingFileCannotStart, so status 0
  // with tool started shows that the scan took over.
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
      // A bundle made before digests: the damage is not seen before unpacking.
      bundle = MakeBundle(c.name, {"--exec", "$Data$/missing"}, m_Scene / "scan");
      // With its digests still in place the bundle would not stand for an old one, and the
      // overwritten file could be noticed before the launcher tries to unpack it.
      ForgetDigests(bundle);
      std::string garbage;
      // The bytes are the same on each run, so a failure can be repeated. They begin 0, 138, 25 (2
      // * 7919 = 15838, and 15838 % 251 = 25) and the pattern repeats after 251 bytes.
      for (int i = 0; i < 5000; ++i) garbage += static_cast<char>((i * 7919) % 251);
      WriteFile(bundle + "/Contents/Resources/Info.datx", garbage);
    } else {
      WriteFile(m_Scene / "Startup.xml", c.startup);
      bundle = MakeBundle(c.name, {"--startup", m_Scene / "Startup.xml"}, m_Scene / "scan");
    }
    RunResult result = Open(bundle, Options(Record(c.name)));
    EXPECT_EQ(result.status, 0) << result.err;
    // Fatal, because the lines below read the record and have nothing to check without it.
    ASSERT_TRUE(Exists(Record(c.name)));
    ProbeRecord record = ReadProbeRecord(Record(c.name));
    EXPECT_EQ(record.argv0, WorkingFolderOf(record) + "/Data/tool");
    EXPECT_EQ(record.argc, 0);
    ExpectClean();
  }
}

// Info/Startup.xml reached through a link of the information archive, which the launcher
// follows once unpacked: pklpack info shows the same Exec and Param, and refuses a link
// that leads out of Info/ or round in a loop.
TEST_P(LauncherTest, StartupThroughALinkIsWhatInfoShows) {
  const std::string startup = "<Startup Exec=\"$Data$/run.sh\" Param=\"linked\"/>";
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    bool followed;  // false: pklpack info refuses the way
  };
  // In ThroughALinkedFolder, d leads to Info/real, the ".." from there back to Info, and the
  // second d into Info/real again, where s.xml lies. The way passes through two links and a step
  // upwards but stays inside Info/, so it is accepted. OutOfInfo takes its ".." from Info/ itself
  // and so leaves it.
  const std::vector<Case> cases = {
      {"SymbolicLink",
       {Folder("Info"), File("Info/real.xml", startup), Symlink("Info/Startup.xml", "real.xml")},
       true},
      {"HardLink",
       {Folder("Info"), File("Info/real.xml", startup),
        Hardlink("Info/Startup.xml", "Info/real.xml")},
       true},
      {"ThroughALinkedFolder",
       {Folder("Info"), Folder("Info/real"), File("Info/real/s.xml", startup),
        Symlink("Info/d", "real"), Symlink("Info/Startup.xml", "d/../d/s.xml")},
       true},
      {"OutOfInfo", {Folder("Info"), Symlink("Info/Startup.xml", "../Data/run.sh")}, false},
      {"Absolute", {Folder("Info"), Symlink("Info/Startup.xml", "/etc/hostname")}, false},
      {"Loop", {Folder("Info"), Symlink("Info/Startup.xml", "./Startup.xml")}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Packed without --param, so the "linked" expected below can come from nowhere but the
    // hand-made archive that replaces this information archive.
    std::string bundle = MakeBundle(c.name, {"--exec", "$Data$/run.sh"});
    // A bundle made before digests: its information archive made by hand.
    ForgetDigests(bundle);
    const std::string archive = m_Scene / "info.tar.gz";
    MakeArchive(archive, c.entries, true);
    // Wraps the plain archive into the container format of a .datx file and puts it in place of
    // the one pklpack made. This must happen before Formed is called for the info command.
    veltomark_pkl::CPKLUtil::Fake(archive, bundle + "/Contents/Resources/Info.datx");

    RunResult info = Pklpack({"info", Formed(bundle)});
    if (!c.followed) {
      EXPECT_EQ(info.status, 1) << info.out;
      EXPECT_EQ(info.err.rfind("pklpack: ", 0), 0u) << info.err;
      // For the refused ways the test stops at pklpack info and does not open the bundle, so it
      // fixes nothing about what the launcher does with them.
      continue;
    }
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("Exec: $Data$/run.sh\nParam: linked\n"), std::string::npos) << info.out;
    RunResult result = Open(bundle, Options(Record(c.name)));
    EXPECT_EQ(result.status, 0) << result.err;
    ProbeRecord record = ReadProbeRecord(Record(c.name));
    EXPECT_EQ(record.argv0, WorkingFolderOf(record) + "/Data/run.sh");
    EXPECT_EQ(record.args, (std::vector<std::string>{"linked"}));
    ExpectClean();
  }
}

TEST_P(LauncherTest, StartupDescriptionsInOtherEncodingsAreRead) {
  // ISO-8859-1 and UTF-16 the XML reader knows itself; SCSU it reads only through ICU,
  // which the launcher loads when it first meets such an encoding. In SCSU's initial
  // window, as in ISO-8859-1, the byte E9 is U+00E9.
  auto utf16 = [](const std::string& inAscii) {
    // FF FE is the byte order mark of little-endian UTF-16. Each character then takes its low byte
    // and a zero: '<' becomes 3C 00, and the placeholder '~' becomes E9 00, which is U+00E9. This
    // holds for characters below U+0100, which is enough for this text.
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
    // Replaces the first '~' and no other, so the body must hold exactly one and the encoding name
    // none.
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
    WriteFile(m_Scene / "Startup.xml", startup);
    std::string bundle = MakeBundle(name, {"--startup", m_Scene / "Startup.xml"});
    RunResult result = Open(bundle, Options(Record(name)));
    EXPECT_EQ(result.status, 0) << result.err;
    ProbeRecord record = ReadProbeRecord(Record(name));
    EXPECT_EQ(record.argv0, WorkingFolderOf(record) + "/Data/run.sh");
    // C3 A9 is U+00E9 in UTF-8: whatever the encoding of the description, the program receives its
    // argument in UTF-8.
    EXPECT_EQ(record.args, (std::vector<std::string>{"caf\xC3\xA9"}));
    ExpectClean();
  }
}

TEST_P(LauncherTest, ExecNamingAMissingFileCannotStart) {
  // The payload still holds a runnable run.sh. A readable description with an Exec is binding, so
  // the launcher reports the failure and does not fall back to the scan as it does for unusable
  // descriptions.
  std::string bundle = MakeBundle("Missing", {"--exec", "$Data$/not-there", "--param", "p"});
  RunResult result = Open(bundle, Options(Record("missing")));
  EXPECT_EQ(result.status, 126);
  EXPECT_NE(result.err.find(kLaunchFailure), std::string::npos) << result.err;
  ExpectClean();
}

TEST_P(LauncherTest, MissingPayloadArchive) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    int status;
  };
  // The status tells the two apart: 127 when the scan finds no program at all, 126 when a named
  // program cannot be started.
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
    // An absent archive is not reported as a failed extraction; that message belongs to an archive
    // that is there but damaged, which ends with 74 in the next test.
    EXPECT_EQ(result.err.find(kExtractFailure), std::string::npos) << result.err;
    EXPECT_FALSE(Exists(Record(c.name)));
    ExpectClean();
  }
}

TEST_P(LauncherTest, DamagedPayloadIsNotStarted) {
  // Pseudo-random bytes hardly compress, so the container stays large and the cuts and flips below
  // hit archive data. The fixed seed makes the same payload each time; unsigned arithmetic wraps,
  // and the top byte of the state is the one kept.
  std::string noise;
  unsigned state = 12345;
  for (int i = 0; i < 300000; ++i) {
    state = state * 1103515245u + 12345u;
    noise += static_cast<char>(state >> 24);
  }
  WriteFile(m_Scene / "payload/noise.bin", noise);
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas may not capture. An ASSERT inside one leaves the
    // lambda, not the test; the loop goes on and the later checks report as well.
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
         // XOR with a value other than zero is sure to change the byte, whatever it was.
         bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5a);
         WriteFile(p, bytes);
       }},
      {"HeadOverwritten",  // the archive's first block sits at the container's end
       [](const std::string& p) {
         std::string bytes = ReadFile(p);
         // The container must be at least 4096 bytes long or the unsigned subtraction would wrap;
         // the 300000 bytes of noise see to that.
         for (std::size_t i = bytes.size() - 4096; i < bytes.size(); ++i) bytes[i] = '\xff';
         WriteFile(p, bytes);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bundle = MakeBundle(c.name, {"--exec", "$Data$/run.sh"});
    c.damage(bundle + "/Contents/Resources/Data.datx");
    RunResult result = Open(bundle, Options(Record(c.name)));
    // Each kind of damage gives the same status and message. The missing record matters as much: a
    // partly unpacked payload must not be run.
    EXPECT_EQ(result.status, 74) << result.err;
    EXPECT_NE(result.err.find(kExtractFailure), std::string::npos) << result.err;
    EXPECT_FALSE(Exists(Record(c.name))) << "the program was started";
    ExpectClean();
  }
}

TEST_P(LauncherTest, NoUsableTemporaryPlace) {
  std::string bundle = MakeBundle("Temp", {"--exec", "$Data$/run.sh"});
  MakeDirs(m_Scene / "elsewhere");
  WriteFile(m_Scene / "elsewhere/keep", "keep\n");
  struct Case {
    const char* name;
    void (*prepare)(const std::string& inScratch);
  };
  const std::vector<Case> cases = {
      {"TemporaryDirectoryMissing", [](const std::string&) {}},
      {"UserFolderOpenToOthers",
       [](const std::string& s) {
         MakeDirs(s + "/badtmp/pkl-" + std::to_string(getuid()));
         // An explicit chmod, because the mode of a newly made folder is cut down by the umask,
         // while chmod sets 0777 as given.
         chmod((s + "/badtmp/pkl-" + std::to_string(getuid())).c_str(), 0777);
       }},
      {"UserFolderIsALink",
       [](const std::string& s) {
         MakeDirs(s + "/linktmp");
         const std::string link = s + "/linktmp/pkl-" + std::to_string(getuid());
         ASSERT_EQ(symlink((s + "/elsewhere").c_str(), link.c_str()), 0);
       }},
  };
  // Looked up with at(), which throws for an unknown name, so a new case needs an entry here too.
  const std::map<std::string, std::string> temporaryDirectory = {
      {"TemporaryDirectoryMissing", "no-such-tmp"},
      {"UserFolderOpenToOthers", "badtmp"},
      {"UserFolderIsALink", "linktmp"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare(m_Scene.Root());
    RunOptions options = Options(Record(c.name));
    // The three places have to be unusable together. If the runtime folder were left, the launcher
    // would use it and succeed, as the fallback run further down shows.
    options.env["TMPDIR"] = m_Scene / temporaryDirectory.at(c.name);
    options.env["XDG_RUNTIME_DIR"] = std::nullopt;
    options.env["HOME"] = m_Scene / "no-such-home";
    RunResult result = Open(bundle, options);
    EXPECT_EQ(result.status, 73) << result.err;
    EXPECT_NE(result.err.find(kTempFolderFailure), std::string::npos) << result.err;
    EXPECT_FALSE(Exists(Record(c.name)));
    EXPECT_FALSE(Exists(m_Scene / "no-such-home"));
  }
  // The user folder that was a link pointed here, so an unchanged listing shows that the launcher
  // put nothing through it.
  EXPECT_EQ(ListTree(m_Scene / "elsewhere"), std::vector<std::string>{"keep"});

  // With the temporary directory unusable the runtime folder serves.
  RunOptions fallback = Options(Record("fallback"));
  // Uses the folder that the UserFolderOpenToOthers case prepared, so the loop above has to run
  // first. HOME is usable as well in this run, so the expected path also shows that the runtime
  // folder is preferred to it.
  fallback.env["TMPDIR"] = m_Scene / "badtmp";
  RunResult result = Open(bundle, fallback);
  EXPECT_EQ(result.status, 0) << result.err;
  ProbeRecord record = ReadProbeRecord(Record("fallback"));
  EXPECT_EQ(WorkingFolderOf(record).rfind(m_Scene / "runtime/pkl/VeltoPKL_TEMP", 0), 0u)
      << record.argv0;
  ExpectClean();

  // An unprivileged user who may not write into the temporary directory.
  auto user = UnprivilegedUser();
  // The rest needs a second user to run as; without one the test ends here with what it has
  // checked so far.
  if (!user) return;
  MakeDirs(m_Scene / "rootonly");
  // The folder belongs to the user running the test, and 0755 lets others read and enter it but
  // not create anything in it.
  chmod((m_Scene / "rootonly").c_str(), 0755);
  RunOptions unprivileged = Options(m_Scene / "rootonly/record");
  unprivileged.uid = user;
  unprivileged.env["TMPDIR"] = m_Scene / "rootonly";
  unprivileged.env["XDG_RUNTIME_DIR"] = std::nullopt;
  unprivileged.env["HOME"] = m_Scene / "no-such-home";
  RunResult denied = Open(bundle, unprivileged);
  EXPECT_EQ(denied.status, 73) << denied.err;
  EXPECT_NE(denied.err.find(kTempFolderFailure), std::string::npos) << denied.err;
  EXPECT_EQ(ListTree(m_Scene / "rootonly"), std::vector<std::string>{});
}

TEST_P(LauncherTest, SameIdentifierTwice) {
  std::string bundle = MakeBundle("First", {"--exec", "$Data$/run.sh", "--id", "org.example.once"});
  // A different bundle with the same identifier, to show that the identifier decides and not the
  // bundle's path.
  std::string other = MakeBundle("Other", {"--exec", "$Data$/run.sh", "--id", "org.example.once"});
  RunOptions first = Options(Record("first"));
  // The probe stays alive until this file appears, which keeps the identifier in use while the
  // second launches are tried.
  first.env["PROBE_RELEASE"] = m_Scene / "release";
  Background running = Start(bundle, first, m_Scene / "first");
  // Launching again before the first program runs would be a race over which one gets the
  // identifier; the record shows that the first has it.
  ASSERT_TRUE(WaitForFile(Record("first")));
  ProbeRecord record = ReadProbeRecord(Record("first"));
  std::string working = WorkingFolderOf(record);
  // Taken while the first run is alive and compared after the refused launches, to catch one that
  // removes or adds files in a folder still in use.
  std::vector<std::string> before = ListTree(working);

  for (const std::string& second : {bundle, other}) {
    RunResult result = Open(second, Options(Record("second")));
    EXPECT_EQ(result.status, 75) << result.err;
    EXPECT_NE(result.err, "");
    EXPECT_FALSE(Exists(Record("second")));
  }
  EXPECT_EQ(ListTree(working), before) << "the first run's folder was touched";

  WriteFile(m_Scene / "release", "");
  RunResult ended = running.Finish();
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_FALSE(Exists(working));
  ExpectClean();
}

TEST_P(LauncherTest, BundlesRunSideBySide) {
  std::string a = MakeBundle("A", {"--exec", "$Data$/run.sh", "--id", "org.example.a"});
  std::string b = MakeBundle("B", {"--exec", "$Data$/run.sh"});
  // Two bundles at once, and a bundle without identifier twice at once.
  std::vector<std::pair<std::string, std::string>> runs = {{a, "a"}, {b, "b1"}, {b, "b2"}};
  std::vector<Background> started;
  for (const auto& [bundle, name] : runs) {
    RunOptions options = Options(Record(name));
    // The three programs wait for the same file, so one write ends them together, and until then
    // they are sure to overlap.
    options.env["PROBE_RELEASE"] = m_Scene / "release";
    started.push_back(Start(bundle, options, m_Scene / name));
  }
  std::vector<std::string> folders;
  // The folders are compared once the three records exist. At that point no program has been
  // released, so each folder must still be in place.
  for (const auto& [bundle, name] : runs) {
    ASSERT_TRUE(WaitForFile(Record(name))) << name;
    folders.push_back(WorkingFolderOf(ReadProbeRecord(Record(name))));
  }
  EXPECT_NE(folders[0], folders[1]);
  EXPECT_NE(folders[1], folders[2]);
  EXPECT_NE(folders[0], folders[2]);
  for (const auto& folder : folders) EXPECT_TRUE(Exists(folder + "/Data/run.sh")) << folder;
  WriteFile(m_Scene / "release", "");
  for (auto& run : started) {
    RunResult result = run.Finish();
    EXPECT_EQ(result.status, 0) << result.err;
  }
  for (const auto& folder : folders) EXPECT_FALSE(Exists(folder));
  ExpectClean();
}

TEST_P(LauncherTest, KilledLaunchersFolderIsSweptOnceItsProgramEnds) {
  // Orphaned programs come back to this process, so the test can wait for them.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  std::string bundle = MakeBundle("Killed", {"--exec", "$Data$/run.sh", "--id", "org.example.k"});
  std::string later = MakeBundle("Later", {"--exec", "$Data$/run.sh"});
  RunOptions options = Options(Record("killed"));
  options.env["PROBE_RELEASE"] = m_Scene / "release";
  Background launcher = Start(bundle, options, m_Scene / "killed");
  ASSERT_TRUE(WaitForFile(Record("killed")));
  ProbeRecord record = ReadProbeRecord(Record("killed"));
  std::string working = WorkingFolderOf(record);
  // SIGKILL cannot be caught, so the launcher gets no chance to remove its folder or to end its
  // program.
  kill(launcher.pid(), SIGKILL);
  EXPECT_EQ(launcher.Finish().signal, SIGKILL);

  // While the killed run's program lives, its folder stays, and so does the instance
  // lock it shares: the same identifier does not start again.
  EXPECT_EQ(Open(later, Options(Record("later1"))).status, 0);
  EXPECT_EQ(Open(bundle, Options(Record("again"))).status, 75);
  EXPECT_TRUE(Exists(working + "/Data/run.sh"));

  WriteFile(m_Scene / "release", "");
  int status = 0;
  // Waits for the end of the program itself. Once it has been reaped, whatever locks it still held
  // are gone, so the next launch may treat the folder as abandoned.
  EXPECT_EQ(waitpid(record.pid, &status, 0), record.pid);
  EXPECT_TRUE(Exists(working)) << "nobody runs the sweep until the next launch";
  // The sweep is done by the launch of an unrelated bundle: later has another name and no
  // identifier, but shares the user's temporary folder.
  EXPECT_EQ(Open(later, Options(Record("later2"))).status, 0);
  EXPECT_FALSE(Exists(working));
  ExpectClean();
  // The setting belongs to the whole test process and would otherwise carry over into the tests
  // that follow.
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST_P(LauncherTest, SignalsArePassedOnToTheProgram) {
  std::string bundle = MakeBundle("Term", {"--exec", "$Data$/run.sh"});
  struct Case {
    const char* name;
    int signal;
    std::map<std::string, std::string> env;
    int status;
  };
  const std::map<std::string, std::string> dies = {{"PROBE_SLEEP", "120"}};
  // A program killed by a signal is reported as 128 plus its number, as shells do: SIGTERM is 15
  // and gives 143, SIGINT is 2 and gives 130. In the last case the probe traps the signal and ends
  // by itself with 42, which must come through unchanged; its release file cannot appear, so the
  // signal alone ends it.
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
    options.cwd = m_Scene / "records";  // where a core file of SIGQUIT would go
    Background launcher = Start(bundle, options, m_Scene / "term");
    ASSERT_TRUE(WaitForFile(Record(c.name)));
    ProbeRecord record = ReadProbeRecord(Record(c.name));
    std::string working = WorkingFolderOf(record);
    // The shell installs its trap before it writes the record. The record appears
    // while the mv that renames it may still run and hold the working folder, which
    // the launcher would then rightly leave to a later sweep: a probe that sleeps is
    // signalled once it has become sleep.
    if (c.env.count("PROBE_SLEEP")) {
      // The pid in the record stays valid because the shell is replaced by sleep and does not
      // start it as a child. The kernel ends the name in comm with a newline, hence the "sleep\n"
      // in the comparison.
      const std::string comm = "/proc/" + std::to_string(record.pid) + "/comm";
      EXPECT_TRUE(WaitFor([&] { return Exists(comm) && ReadFile(comm) == "sleep\n"; }, 30));
    }
    // Sent to the launcher's pid alone, so the program can receive it in no other way than through
    // the launcher.
    kill(launcher.pid(), c.signal);
    RunResult result = launcher.Finish();
    EXPECT_EQ(result.status, c.status) << result.err;
    if (c.status == 42) {
      // The trap handler's mark shows that the program itself saw the signal; the status alone
      // would not.
      EXPECT_TRUE(Exists(Record(c.name) + ".signal"));
    }
    EXPECT_FALSE(Exists(working));
    ExpectClean();
  }
}

TEST_P(LauncherTest, LinksOutOfThePayloadAreNotFollowedOnCleanUp) {
  MakeDirs(m_Scene / "precious/inner");
  WriteFile(m_Scene / "precious/inner/keep.txt", "keep\n");
  WriteFile(m_Scene / "home/.profile", "home file\n");
  ASSERT_EQ(symlink((m_Scene / "precious").c_str(), (m_Scene / "payload/outside").c_str()), 0);
  ASSERT_EQ(symlink((m_Scene / "home").c_str(), (m_Scene / "payload/home").c_str()), 0);
  // Relative to where it is unpacked: from W/Data, one step up is W, two are the user's folder and
  // three the temporary directory. A clean-up that followed this link would delete the folders of
  // other runs.
  ASSERT_EQ(symlink("../../..", (m_Scene / "payload/up").c_str()), 0);
  MakeDirs(m_Scene / "payload/locked");
  WriteFile(m_Scene / "payload/locked/file", "in a read-only folder\n");
  // Without write permission on a folder an ordinary user cannot delete what is in it, so the
  // clean-up has to change the mode of its unpacked copy first. Root is not held back by this.
  chmod((m_Scene / "payload/locked").c_str(), 0555);
  std::string bundle = MakeBundle("Links", {"--exec", "$Data$/run.sh"});
  // Packing has stored the 0555 by now; the source gets its write permission back so that it can
  // be removed with the scene.
  chmod((m_Scene / "payload/locked").c_str(), 0755);

  TreeSnapshot precious = Snapshot(m_Scene / "precious");
  RunResult result = Open(bundle, Options(Record("links")));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(Differences(precious, Snapshot(m_Scene / "precious"), kPlainCopy), "");
  EXPECT_EQ(ReadFile(m_Scene / "home/.profile"), "home file\n");
  EXPECT_FALSE(Exists(WorkingFolderOf(ReadProbeRecord(Record("links")))));
  // The home folder is one of the places ExpectClean searches, and this file would count as left
  // over.
  ASSERT_EQ(unlink((m_Scene / "home/.profile").c_str()), 0);
  ExpectClean();
}

TEST_P(LauncherTest, SpacesAndNonAsciiInBundleAndPayloadPaths) {
  const std::string data = m_Scene / "pay load é";
  MakeDirs(data + "/sub dir ü");
  WriteProbe(data + "/sub dir ü/run me é.sh");
  // The bundle's name contains a folder, which is made here before packing.
  MakeDirs(m_Scene / "bundles/my bündle ü");
  std::string bundle =
      MakeBundle("my bündle ü/Hello Wörld",
                 {"--exec", "$Data$/sub dir ü/run me é.sh", "--param", "ä b  c"}, data);
  RunOptions options = Options(Record("unicode"));
  options.cwd = m_Scene / "bundles/my bündle ü";
  RunResult result = Open(bundle, options, {"日本 語"});
  EXPECT_EQ(result.status, 0) << result.err;
  ProbeRecord record = ReadProbeRecord(Record("unicode"));
  EXPECT_EQ(record.argv0, WorkingFolderOf(record) + "/Data/sub dir ü/run me é.sh");
  EXPECT_EQ(record.args, (std::vector<std::string>{"ä b  c", "日本 語"}));
  EXPECT_EQ(record.bundle, Canonical(Formed(bundle)));
  ExpectClean();
}

TEST_P(LauncherTest, ReadOnlyBundle) {
  std::string bundle =
      MakeBundle("ReadOnly", {"--exec", "$Data$/run.sh", "--id", "org.example.ro"});
  // Done after packing and before the snapshot, so the comparison at the end is against the
  // read-only state.
  pkltest::Run({"/bin/chmod", "-R", "a-w", bundle});
  TreeSnapshot before = Snapshot(bundle);
  RunResult result = Open(bundle, Options(Record("root")));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(Exists(Record("root")));
  ExpectClean();

  if (auto user = UnprivilegedUser()) {
    // The user's own temporary places; the bundle belongs to root and is read-only.
    LaunchScene userScene(*user);
    // The record goes into the other user's own temporary directory, since the scene's records
    // folder belongs to the user running the test.
    RunOptions options = Options(userScene.Tmp() + "/record");
    options.uid = user;
    options.env["TMPDIR"] = userScene.Tmp();
    options.env["HOME"] = userScene.Home();
    options.env["XDG_RUNTIME_DIR"] = userScene.RunDir();
    RunResult unprivileged = Open(bundle, options);
    EXPECT_EQ(unprivileged.status, 0) << unprivileged.err;
    ProbeRecord record = ReadProbeRecord(userScene.Tmp() + "/record");
    EXPECT_EQ(WorkingFolderOf(record).rfind(userScene.UserTemp(), 0), 0u) << record.argv0;
    // The record lies in a place that ExpectClean is about to search, so it has to go first.
    unlink((userScene.Tmp() + "/record").c_str());
    ExpectClean({userScene.Tmp(), userScene.Home(), userScene.RunDir()});
  }
  EXPECT_EQ(Differences(before, Snapshot(bundle), kPlainCopy), "");
  // Write permission is given back once the comparison is done, so that an ordinary user can
  // delete the bundle with the scene.
  pkltest::Run({"/bin/chmod", "-R", "u+w", bundle});
}

}  // namespace

namespace {

TEST_P(LauncherTest, AlertTextsComeFromTheTablesPklpackWrote) {
  MakeDirs(m_Scene / "strings/fr.lproj");
  // In the file the inner quotes are written as \"; the expected text has them bare, so this also
  // covers the unescaping. The comment at the top of the file must be skipped by the reader.
  WriteFile(m_Scene / "strings/fr.lproj/Localizable.strings",
            "/* only one key */\n\"PKL_TEMPFOLDERCREATEFAILURE\" = \"Pas de dossier "
            "\\\"temporaire\\\".\";\n");
  std::string tables = MakeBundle("Tables", {"--exec", "$Data$/run.sh"});
  std::string custom =
      MakeBundle("Custom", {"--exec", "$Data$/run.sh", "--strings", m_Scene / "strings"});
  struct Case {
    std::string bundle, language, expected;
  };
  // There is no German table, so de_DE gets the English text. The French text exists in the custom
  // bundle alone, through --strings.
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
    // An unusable temporary place, the way NoUsableTemporaryPlace makes it, is the means of
    // getting an alert; the program is not reached, so the record name can be shared.
    options.env["TMPDIR"] = m_Scene / "no-such-tmp";
    options.env["XDG_RUNTIME_DIR"] = std::nullopt;
    options.env["HOME"] = m_Scene / "no-such-home";
    RunResult result = Open(c.bundle, options);
    EXPECT_EQ(result.status, 73);
    EXPECT_NE(result.err.find(c.expected), std::string::npos) << result.err;
  }
}

// The name generator puts the form into the test's name, so a failure shows which form it belongs
// to. GoogleTest requires these names to be unique and limits the characters they may contain,
// which FormName has to respect for a new form as well.
INSTANTIATE_TEST_SUITE_P(Forms, LauncherTest,
                         ::testing::Values(BundleForm::folder, BundleForm::oneFile),
                         [](const ::testing::TestParamInfo<BundleForm>& inInfo) {
                           return FormName(inInfo.param);
                         });

}  // namespace
