// The packager from the outside: pklpack's commands run as a user runs them, and the
// bundles they make taken apart again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/Background.h"
#include "tests/support/Probe.h"
#include "tests/support/Staging.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TreeSnapshot.h"

using namespace pkltest;
using pkltest::ModeOf;

namespace {

// Returns an empty string when readlink fails, so comparing the result with an expected target
// also proves that the path is a link. readlink writes no terminating null, which is why the
// string is built from the returned length; a target longer than the 4096-byte buffer would come
// back cut.
std::string Readlink(const std::string& inPath) {
  std::vector<char> target(4096);
  ssize_t n = readlink(inPath.c_str(), target.data(), target.size());
  return n > 0 ? std::string(target.data(), static_cast<std::size_t>(n)) : "";
}

// Archive entries without the trailing slash some writers give folders.
std::set<std::string> Entries(const std::string& inListing) {
  // A set makes comparisons independent of archive order, but it also hides an entry listed twice.
  // Checks on order have to use the raw listing.
  std::set<std::string> entries;
  for (std::string line : Lines(inListing)) {
    if (!line.empty() && line.back() == '/') line.pop_back();
    entries.insert(line);
  }
  return entries;
}

// The usual path through a test is SetUp building a payload, Create or Pack running pklpack on it,
// and the bundle under out being inspected directly or through info, list and extract. googletest
// constructs a new fixture for each test, so each one starts with its own scratch folder.
class PklpackTest : public ::testing::Test {
 protected:
  // The payload is small but has a nested folder, a file with an unusual mode and a relative link.
  // Several tests spell out its full listing, so an entry added here must be added to their
  // expected sets too.
  void SetUp() override {
    MakeDirs(m_Scratch / "tmp");
    MakeDirs(m_Scratch / "out");
    MakeDirs(m_Scratch / "payload/sub");
    WriteProbe(m_Scratch / "payload/run.sh");
    WriteFile(m_Scratch / "payload/sub/notes.txt", "some notes\n", 0640);
    // A fatal failure in SetUp keeps the test body from running, so no test works on a payload
    // without its link.
    ASSERT_EQ(symlink("sub/notes.txt", (m_Scratch / "payload/notes-link").c_str()), 0);
  }

  // Pointing TMPDIR into the scratch folder lets tests list what pklpack left there. The options
  // come back by value, so a test can add variables of its own without affecting later runs.
  RunOptions Options() const {
    RunOptions options;
    options.env["TMPDIR"] = m_Scratch / "tmp";
    return options;
  }

  // Passes no judgement on the outcome. Tests that expect a failure call this and check the status
  // themselves, while Create is for bundles that must succeed.
  RunResult Pack(const std::vector<std::string>& inArguments) {
    return Pklpack(inArguments, Options());
  }

  // Only forms the path and creates nothing. The last component matters, because pklpack derives
  // the default name from it: Hello.app gives Hello.
  std::string Bundle(const std::string& inName = "Hello.app") {
    return m_Scratch / ("out/" + inName);
  }

  // Creates a bundle and expects success.
  void Create(const std::vector<std::string>& inExtra, const std::string& inBundle) {
    std::vector<std::string> arguments = {"create", inBundle, "--data", m_Scratch / "payload"};
    arguments.insert(arguments.end(), inExtra.begin(), inExtra.end());
    RunResult result = Pack(arguments);
    // A fatal assertion in a helper returns from the helper only. Callers wrap Create in
    // ASSERT_NO_FATAL_FAILURE so that the test itself stops too, instead of examining a bundle
    // that was never made.
    ASSERT_EQ(result.status, 0) << result.err;
    // Warnings have a test of their own (pklpack_warnings_test).
    std::string errors;
    // rfind with position 0 can match only at the very start, so it serves as a prefix test, here
    // and throughout the tests. Lines without the warning prefix are gathered, so a failure shows
    // all of them at once.
    for (const std::string& line : Lines(result.err))
      if (line.rfind("pklpack: warning: ", 0) != 0) errors += line + "\n";
    EXPECT_EQ(errors, "");
  }

  // Compares the whole listing, so an unexpected extra entry fails just as a missing one does. An
  // empty list demands an empty folder.
  void ExpectNothingLeftIn(const std::string& inFolder,
                           const std::vector<std::string>& inExpected) {
    EXPECT_EQ(ListTree(inFolder), inExpected) << "in " << inFolder;
  }

  TempDir m_Scratch;
};

// Status 2 is for a command line that cannot be understood, status 1 for a well-formed command
// that fails. The two must stay apart, since the other tests expect 1 for failures at work.
TEST_F(PklpackTest, MalformedCommandLinesAreUsageErrors) {
  const std::string data = m_Scratch / "payload", bundle = Bundle();
  // Where a row names a real payload and a bundle under out, as the one with --frobnicate does,
  // wrongly accepting it would leave a bundle for the last check to find. The rows also fix that
  // --startup excludes both --exec and --param, that --force takes no value, and that an empty
  // bundle or data path counts as a usage error.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"bogus"},
      {"create"},
      {"create", bundle},
      {"create", "--data", data},
      {"create", bundle, "--data"},
      {"create", bundle, bundle, "--data", data},
      {"create", bundle, "--data", data, "--data", data},
      {"create", bundle, "--data", data, "--frobnicate"},
      {"create", bundle, "--data", data, "--exec", "x", "--exec", "y"},
      {"create", bundle, "--data", data, "--startup", data + "/run.sh", "--exec", "x"},
      {"create", bundle, "--data", data, "--startup", data + "/run.sh", "--param", "x"},
      {"create", "", "--data", data},
      {"info"},
      {"info", bundle, bundle},
      {"list"},
      {"extract", bundle},
      {"extract", bundle, data, data},
      {"info", "--bogus", bundle},
      {"create", bundle, "--data", data, "--force=yes"},
      {"create", bundle, "--data", ""},
      {"--help", "extra"},
  };
  for (const auto& arguments : cases) {
    std::string shown;
    // The quotes keep empty arguments visible in a failure message.
    for (const auto& argument : arguments) shown += " '" + argument + "'";
    RunResult result = Pack(arguments);
    EXPECT_EQ(result.status, 2) << shown;
    EXPECT_EQ(result.err.rfind("pklpack: ", 0), 0u) << shown << "\n" << result.err;
    EXPECT_NE(result.err.find("usage: pklpack create BUNDLE --data DIR"), std::string::npos)
        << shown;
    // The usage text belongs on standard error here, so a script reading standard output gets
    // nothing from a mistyped command.
    EXPECT_EQ(result.out, "") << shown;
    ExpectNothingLeftIn(m_Scratch / "out", {});
  }
}

// --help and --version answer on stdout with status 0, and the README shows the usage
// as pklpack prints it.
TEST_F(PklpackTest, HelpAndVersionGoToStandardOutput) {
  const std::string readme = ReadFile(SourceDir() + "/README.md");
  for (const char* help : {"--help", "-h", "help"}) {
    SCOPED_TRACE(help);
    RunResult result = Pack({help});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out.rfind("usage: pklpack create BUNDLE --data DIR", 0), 0u) << result.out;
    // The README must hold the command line followed directly by the exact output, so any change
    // to the usage text has to be copied there in the same change.
    EXPECT_NE(readme.find("$ pklpack --help\n" + result.out), std::string::npos)
        << "README shows another usage";
  }
  RunResult version = Pack({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.err, "");
  // regex_match must cover the whole string, so text after the newline, or a missing newline,
  // fails the test.
  EXPECT_TRUE(std::regex_match(version.out, std::regex("pklpack [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << version.out;
  // A new version number needs the README changed along with it.
  EXPECT_NE(readme.find("$ pklpack --version\n" + version.out), std::string::npos)
      << "README shows another version";
  EXPECT_EQ(Pack({"--version", "extra"}).status, 2);
}

TEST_F(PklpackTest, CreateLaysTheBundleOut) {
  ASSERT_NO_FATAL_FAILURE(
      Create({"--exec", "$Data$/run.sh", "--param", "hello world", "--id", "org.example.hello"},
             Bundle()));
  const std::string bundle = Bundle();
  std::vector<std::string> tree = ListTree(bundle);
  tree.erase(
      std::remove_if(tree.begin(), tree.end(),
                     [](const std::string& p) { return p.rfind("Contents/PlugIns", 0) == 0; }),
      tree.end());
  EXPECT_EQ(tree, (std::vector<std::string>{
                      "Contents/",
                      "Contents/Info.plist",
                      "Contents/MacOS/",
                      "Contents/MacOS/Hello",
                      "Contents/Resources/",
                      "Contents/Resources/Data.datx",
                      "Contents/Resources/Info.datx",
                      "Contents/Resources/en.lproj/",
                      "Contents/Resources/en.lproj/Localizable.strings",
                      "Contents/Resources/ja.lproj/",
                      "Contents/Resources/ja.lproj/Localizable.strings",
                      "Hello",
                  }));
  EXPECT_EQ(Readlink(bundle + "/Hello"), "Contents/MacOS/Hello");
  EXPECT_EQ(ModeOf(bundle + "/Contents/MacOS/Hello") & 07777, 0755u);
  // The build's stripped forms go into bundles where it made them.
  auto packed = [](const std::string& inFile) {
    return ReadFile(Exists(inFile + ".stripped") ? inFile + ".stripped" : inFile);
  };
  EXPECT_EQ(ReadFile(bundle + "/Contents/MacOS/Hello"), packed(BinDir() + "/pkl-launcher"));
  if (Exists(LibDir() + "/pklgtk.so")) {
    EXPECT_EQ(ReadFile(bundle + "/Contents/PlugIns/pklgtk.so"), packed(LibDir() + "/pklgtk.so"));
  }

  const std::string plist = ReadFile(bundle + "/Contents/Info.plist");
  for (const char* expected :
       {"<plist", "<key>CFBundleIdentifier</key>", "<string>org.example.hello</string>",
        "<key>CFBundleExecutable</key>", "<key>CFBundleName</key>", "<string>Hello</string>",
        "<key>PKLFailureAlert</key>\n    <true/>"})
    EXPECT_NE(plist.find(expected), std::string::npos) << expected << " in\n" << plist;

  RunResult info = Pack({"info", bundle});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(info.out,
            "identifier: org.example.hello\nname: Hello\nExec: $Data$/run.sh\nParam: hello world\n"
            "compression: gzip\n");
  // Nothing is left beside the bundle, nor in the temporary directory.
  for (const auto& path : ListTree(m_Scratch / "out"))
    EXPECT_EQ(path.rfind("Hello.app", 0), 0u) << "left over: " << path;
  EXPECT_EQ(ListTree(m_Scratch / "tmp"), std::vector<std::string>{});
}

TEST_F(PklpackTest, NoFailureAlertRecordsTheAlertOffAndInfoSaysSo) {
  ASSERT_NO_FATAL_FAILURE(Create({"--no-failure-alert"}, Bundle("Quiet.app")));
  EXPECT_NE(ReadFile(Bundle("Quiet.app") + "/Contents/Info.plist")
                .find("<key>PKLFailureAlert</key>\n    <false/>"),
            std::string::npos);
  RunResult info = Pack({"info", Bundle("Quiet.app")});
  EXPECT_NE(info.out.find("\nfailure alert: no\n"), std::string::npos) << info.out;
}

TEST_F(PklpackTest, NameAndIdentifierDefaults) {
  ASSERT_NO_FATAL_FAILURE(Create({}, Bundle("Plain.app")));
  ASSERT_NO_FATAL_FAILURE(Create({"--name", "Other Name"}, Bundle("Renamed.app")));
  ASSERT_NO_FATAL_FAILURE(Create({}, Bundle("NoSuffix")));

  const std::string plain = ReadFile(Bundle("Plain.app") + "/Contents/Info.plist");
  EXPECT_EQ(plain.find("CFBundleIdentifier"), std::string::npos) << plain;
  EXPECT_EQ(Pack({"info", Bundle("Plain.app")}).out,
            "identifier:\nname: Plain\nExec:\nParam:\ncompression: gzip\n");

  EXPECT_EQ(Readlink(Bundle("Renamed.app") + "/Other Name"), "Contents/MacOS/Other Name");
  EXPECT_TRUE(Exists(Bundle("Renamed.app") + "/Contents/MacOS/Other Name"));
  EXPECT_EQ(Pack({"info", Bundle("Renamed.app")}).out,
            "identifier:\nname: Other Name\nExec:\nParam:\ncompression: gzip\n");

  EXPECT_EQ(Readlink(Bundle("NoSuffix") + "/NoSuffix"), "Contents/MacOS/NoSuffix");
}

TEST_F(PklpackTest, WithoutStartupOptionsThereIsNoInfoArchive) {
  ASSERT_NO_FATAL_FAILURE(Create({}, Bundle()));
  EXPECT_FALSE(Exists(Bundle() + "/Contents/Resources/Info.datx"));
  EXPECT_TRUE(Exists(Bundle() + "/Contents/Resources/Data.datx"));
  RunResult list = Pack({"list", Bundle()});
  EXPECT_EQ(list.status, 0) << list.err;
  // The set is compared whole, so it also proves that no Info entry is listed. A symbolic link
  // appears as its name, an arrow and its target.
  EXPECT_EQ(Entries(list.out),
            (std::set<std::string>{"Data", "Data/run.sh", "Data/sub", "Data/sub/notes.txt",
                                   "Data/notes-link -> sub/notes.txt"}));
}

TEST_F(PklpackTest, StartupHoldsExactlyTheAttributesGiven) {
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> present, absent;
    std::string info;
  };
  const std::vector<Case> cases = {
      {{"--param", "only a param"},
       {"Param=\"only a param\""},
       {"Exec="},
       "Exec:\nParam: only a param\n"},
      {{"--exec", "$Data$/run.sh"},
       {"Exec=\"$Data$/run.sh\""},
       {"Param="},
       "Exec: $Data$/run.sh\nParam:\n"},
      {{"--exec", "$Data$/run.sh", "--param", ""},
       {"Exec=", "Param=\"\""},
       {},
       "Exec: $Data$/run.sh\nParam:\n"},
      {{"--exec", "$Data$/a&b <c> \"d\" 'e'", "--param", "  tab\there  ü 日本 "},
       {"Exec="},
       {},
       // A tab is a control: the value is shown as list shows such a name.
       "Exec: $Data$/a&b <c> \"d\" 'e'\nParam: \"  tab\\there  ü 日本 \"\n"},
  };
  int index = 0;
  for (const Case& c : cases) {
    const std::string bundle = Bundle("Case" + std::to_string(index) + ".app");
    const std::string unpacked = m_Scratch / ("unpacked" + std::to_string(index++));
    ASSERT_NO_FATAL_FAILURE(Create(c.options, bundle));
    RunResult extract = Pack({"extract", bundle, unpacked});
    ASSERT_EQ(extract.status, 0) << extract.err;
    const std::string startup = ReadFile(unpacked + "/Info/Startup.xml");
    EXPECT_NE(startup.find("<Startup"), std::string::npos) << startup;
    for (const auto& text : c.present) EXPECT_NE(startup.find(text), std::string::npos) << startup;
    for (const auto& text : c.absent) EXPECT_EQ(startup.find(text), std::string::npos) << startup;
    RunResult info = Pack({"info", bundle});
    EXPECT_EQ(info.out, "identifier:\nname: Case" + std::to_string(index - 1) + "\n" + c.info +
                            "compression: gzip\n");
  }
}

TEST_F(PklpackTest, StartupFileIsTakenVerbatimAndInfoFilesJoinIt) {
  const std::string verbatim =
      "<?xml version=\"1.0\"?>\n<!-- kept as written -->\n<Launch   Exec='$Data$/run.sh'\n"
      "   Param=\"x\"  Other=\"y\">\r\n  <child/>\n</Launch>\n";
  WriteFile(m_Scratch / "Startup.xml", verbatim);
  MakeDirs(m_Scratch / "info/deeper");
  WriteFile(m_Scratch / "info/readme.txt", "read me\n");
  WriteFile(m_Scratch / "info/deeper/more.txt", "more\n", 0600);

  ASSERT_NO_FATAL_FAILURE(
      Create({"--startup", m_Scratch / "Startup.xml", "--info", m_Scratch / "info"}, Bundle()));
  RunResult extract = Pack({"extract", Bundle(), m_Scratch / "x"});
  ASSERT_EQ(extract.status, 0) << extract.err;
  EXPECT_EQ(ReadFile(m_Scratch / "x/Info/Startup.xml"), verbatim);
  EXPECT_EQ(ReadFile(m_Scratch / "x/Info/readme.txt"), "read me\n");
  EXPECT_EQ(ReadFile(m_Scratch / "x/Info/deeper/more.txt"), "more\n");
  EXPECT_EQ(ModeOf(m_Scratch / "x/Info/deeper/more.txt") & 07777, 0600u);
  EXPECT_EQ(Pack({"info", Bundle()}).out,
            "identifier:\nname: Hello\nExec: $Data$/run.sh\nParam: x\ncompression: gzip\n");

  // --info alone gives an Info archive without a startup description.
  ASSERT_NO_FATAL_FAILURE(Create({"--info", m_Scratch / "info"}, Bundle("InfoOnly.app")));
  RunResult list = Pack({"list", Bundle("InfoOnly.app")});
  EXPECT_TRUE(Entries(list.out).count("Info/readme.txt")) << list.out;
  EXPECT_FALSE(Entries(list.out).count("Info/Startup.xml")) << list.out;
}

TEST_F(PklpackTest, ListShowsBothArchives) {
  // A second name for the same file makes the archive hold a hard link: one name carries the
  // content and the other refers to it.
  ASSERT_EQ(
      link((m_Scratch / "payload/sub/notes.txt").c_str(), (m_Scratch / "payload/again").c_str()),
      0);
  ASSERT_NO_FATAL_FAILURE(Create({"--exec", "$Data$/run.sh"}, Bundle()));
  RunResult list = Pack({"list", Bundle()});
  ASSERT_EQ(list.status, 0) << list.err;
  // Either name of the hard-linked pair may come first in the archive.
  const std::set<std::string> common = {"Info",        "Info/Startup.xml",
                                        "Data",        "Data/sub",
                                        "Data/run.sh", "Data/notes-link -> sub/notes.txt"};
  // Each set describes one order. If sub/notes.txt is archived first, again is listed as a link to
  // it, and the other way round; a listing that mixes the two matches neither.
  std::set<std::string> notesFirst = common, againFirst = common;
  notesFirst.insert({"Data/sub/notes.txt", "Data/again link to Data/sub/notes.txt"});
  againFirst.insert({"Data/again", "Data/sub/notes.txt link to Data/again"});
  std::set<std::string> entries = Entries(list.out);
  EXPECT_TRUE(entries == notesFirst || entries == againFirst) << list.out;
  // The information archive comes first.
  EXPECT_EQ(list.out.rfind("Info", 0), 0u) << list.out;
}

TEST_F(PklpackTest, ExtractGivesBackThePayloadExactly) {
  // Modes, times, links, empty folders and a file of more than one block survive.
  WriteFile(m_Scratch / "payload/big.bin", std::string(100000, 'x') + "end", 0600);
  WriteFile(m_Scratch / "payload/exact.bin", std::string(4096, 'b'), 0444);
  MakeDirs(m_Scratch / "payload/empty");
  chmod((m_Scratch / "payload/sub").c_str(), 0750);
  // The target does not exist, so packing has to store the link itself; following it would fail.
  ASSERT_EQ(symlink("/nonexistent/target", (m_Scratch / "payload/dangling").c_str()), 0);
  // Taken after the last change to the payload and before packing. It serves twice, to show that
  // packing left the source alone and that extraction reproduces it.
  const TreeSnapshot original = Snapshot(m_Scratch / "payload");
  ASSERT_NO_FATAL_FAILURE(Create({"--exec", "$Data$/run.sh"}, Bundle()));
  EXPECT_EQ(Differences(original, Snapshot(m_Scratch / "payload"), kPlainCopy), "")
      << "packing changed the payload";

  RunResult extract = Pack({"extract", Bundle(), m_Scratch / "x"});
  ASSERT_EQ(extract.status, 0) << extract.err;
  EXPECT_EQ(extract.out, "");
  EXPECT_EQ(ListTree(m_Scratch / "x").size(), ListTree(m_Scratch / "x/Data").size() + 3)
      << "only Info/, Info/Startup.xml, Data/ and what Data holds";
  EXPECT_EQ(Differences(original, Snapshot(m_Scratch / "x/Data"), kPlainCopy), "");
  // The top folder's own mode is compared separately, since a payload's root is an archive entry
  // too.
  EXPECT_EQ(ModeOf(m_Scratch / "x/Data"), ModeOf(m_Scratch / "payload"));
  // Packing left the payload as it was: no extra hard links remain.
  struct stat st;
  ASSERT_EQ(stat((m_Scratch / "payload/big.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u);

  // A second extract into the same folder refuses and leaves it as it was.
  TreeSnapshot before = Snapshot(m_Scratch / "x");
  RunResult again = Pack({"extract", Bundle(), m_Scratch / "x"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(Lines(again.err).size(), 1u) << again.err;
  EXPECT_EQ(Differences(before, Snapshot(m_Scratch / "x"), kPlainCopy), "");
}

TEST_F(PklpackTest, PayloadFromAnotherFileSystemIsCopied) {
  // /dev/shm is a separate file system on Linux, so the packer cannot hard-link.
  if (access("/dev/shm", W_OK) != 0) GTEST_SKIP() << "no writable /dev/shm";
  // mkdtemp replaces the X characters in place, so this must be a writable array and not a pointer
  // to a literal.
  char pattern[] = "/dev/shm/pklpack-test.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string data = pattern;
  MakeDirs(data + "/inner");
  WriteFile(data + "/inner/file.txt", "content\n", 0604);
  WriteProbe(data + "/run.sh");
  ASSERT_EQ(symlink("inner", (data + "/inner-link").c_str()), 0);
  RunResult create = Pack({"create", Bundle(), "--data", data});
  RunResult extract = Pack({"extract", Bundle(), m_Scratch / "x"});
  TreeSnapshot original = Snapshot(data);
  // This folder lies outside the scratch folder, so it is removed before the assertions on the
  // results, any of which could end the test early. The snapshot must come first, because
  // afterwards there is nothing left to compare with.
  pkltest::Run({"/bin/rm", "-rf", data});
  ASSERT_EQ(create.status, 0) << create.err;
  ASSERT_EQ(extract.status, 0) << extract.err;
  EXPECT_EQ(Differences(original, Snapshot(m_Scratch / "x/Data"), kPlainCopy), "");
}

TEST_F(PklpackTest, ExistingBundleIsReplacedOnlyWithForce) {
  ASSERT_NO_FATAL_FAILURE(Create({"--param", "first"}, Bundle()));
  WriteFile(Bundle() + "/marker", "old bundle\n");

  RunResult refused =
      Pack({"create", Bundle(), "--data", m_Scratch / "payload", "--param", "second"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(Lines(refused.err).size(), 1u) << refused.err;
  EXPECT_NE(refused.err.find("--force"), std::string::npos) << refused.err;
  EXPECT_TRUE(Exists(Bundle() + "/marker"));
  EXPECT_EQ(Pack({"info", Bundle()}).out,
            "identifier:\nname: Hello\nExec:\nParam: first\ncompression: gzip\n");

  RunResult forced =
      Pack({"create", Bundle(), "--data", m_Scratch / "payload", "--param", "second", "--force"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_FALSE(Exists(Bundle() + "/marker"));
  EXPECT_EQ(Pack({"info", Bundle()}).out,
            "identifier:\nname: Hello\nExec:\nParam: second\ncompression: gzip\n");
  EXPECT_EQ(ListTree(m_Scratch / "out").front(), "Hello.app/");
  for (const auto& path : ListTree(m_Scratch / "out"))
    EXPECT_EQ(path.rfind("Hello.app", 0), 0u) << "left over: " << path;

  // --force never removes a bundle that holds the payload being packed.
  MakeDirs(Bundle() + "/inner-data");
  WriteFile(Bundle() + "/inner-data/file", "precious\n");
  RunResult inside = Pack({"create", Bundle(), "--data", Bundle() + "/inner-data", "--force"});
  EXPECT_EQ(inside.status, 1);
  EXPECT_EQ(ReadFile(Bundle() + "/inner-data/file"), "precious\n");
}

// A create that runs out of room says so, at whichever step the disk fills (the
// launcher's copy, the payload's, its archive or its container), and leaves nothing.
TEST_F(PklpackTest, AFullDiskIsNamedAndLeavesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  // Three files of 1 MiB filled with pseudo-random bytes hardly compress, so the archive needs
  // about as much room as the payload. With zeros it would shrink to almost nothing and the disk
  // might not fill.
  std::string noise(1 << 20, '\0');
  unsigned state = 11;
  // The fixed seed gives the same bytes on every run. Unsigned arithmetic wraps around by
  // definition, and the top byte is taken because the low bits of such a generator repeat after
  // short periods.
  for (char& c : noise) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
  for (int i = 0; i < 3; ++i) WriteFile(m_Scratch / ("payload/noise" + std::to_string(i)), noise);
  for (const char* size : {"2m", "6m", "9m", "11m"}) {
    SCOPED_TRACE(size);
    MakeDirs(m_Scratch / "small");
    if (mount("pkltest", (m_Scratch / "small").c_str(), "tmpfs", 0,
              (std::string("size=") + size).c_str()) != 0)
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    // The bundle goes to the small file system while TMPDIR stays in the scratch folder, so it is
    // the bundle's own place that runs out of room.
    RunResult result =
        Pack({"create", m_Scratch / "small/Hello.app", "--data", m_Scratch / "payload"});
    // The listing must be taken before unmounting, since the contents go with the mount and an
    // empty folder would then prove nothing.
    std::vector<std::string> left = ListTree(m_Scratch / "small");
    // A lazy unmount succeeds even if something still uses the mount, leaving the folder free for
    // the next size.
    umount2((m_Scratch / "small").c_str(), MNT_DETACH);
    if (result.status == 0) continue;  // it fitted
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("No space left on device"), std::string::npos) << result.err;
    EXPECT_EQ(left, std::vector<std::string>{});
  }
}

TEST_F(PklpackTest, FailedCreateLeavesNothing) {
  const std::string data = m_Scratch / "payload";
  MakeDirs(m_Scratch / "with-fifo");
  // A fifo is neither a file, a folder nor a link, and opening one for reading can block until a
  // writer appears, so it has to be refused instead of read.
  ASSERT_EQ(mkfifo((m_Scratch / "with-fifo/pipe").c_str(), 0644), 0);
  MakeDirs(m_Scratch / "no-lproj/fr");
  MakeDirs(m_Scratch / "info-with-startup");
  WriteFile(m_Scratch / "info-with-startup/Startup.xml", "<Startup/>");
  struct Case {
    std::vector<std::string> arguments;
    // A value of nullopt removes the variable from the program's environment, as the launcher
    // search test does; a string sets it.
    std::map<std::string, std::optional<std::string>> env;
  };
  // Each row spoils one thing. The generated Startup.xml would collide with the one in the --info
  // folder. \x01 is not allowed in XML 1.0, and \xff never occurs in UTF-8; the space after each
  // ends the hex escape, which would otherwise take in following hex digits. A slash in the name
  // would turn it into a path.
  const std::vector<Case> cases = {
      {{"--data", m_Scratch / "missing"}, {}},
      {{"--data", data + "/run.sh"}, {}},
      {{"--data", m_Scratch / "with-fifo"}, {}},
      {{"--data", data, "--info", m_Scratch / "missing"}, {}},
      {{"--data", data, "--startup", m_Scratch / "missing.xml"}, {}},
      {{"--data", data, "--strings", m_Scratch / "no-lproj"}, {}},
      {{"--data", data, "--info", m_Scratch / "info-with-startup", "--exec", "x"}, {}},
      {{"--data", data, "--param", "bad \x01 control"}, {}},
      {{"--data", data, "--exec", "bad \xff utf-8"}, {}},
      {{"--data", data, "--name", "a/b"}, {}},
      {{"--data", data}, {{"PKLPACK_LAUNCHER", m_Scratch / "no-launcher"}}},
      {{"--data", data}, {{"PKLPACK_WINDOW_MODULE", m_Scratch / "no-module.so"}}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"create", Bundle()};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    std::string shown;
    for (const auto& argument : arguments) shown += " '" + argument + "'";
    // Built afresh for each case, so variables set for one do not reach the next.
    RunOptions options = Options();
    for (const auto& [key, value] : c.env) options.env[key] = value;
    RunResult result = Pklpack(arguments, options);
    EXPECT_EQ(result.status, 1) << shown << "\n" << result.err;
    EXPECT_EQ(result.err.rfind("pklpack: ", 0), 0u) << shown << "\n" << result.err;
    EXPECT_EQ(Lines(result.err).size(), 1u) << shown << "\n" << result.err;
    // Both places are checked after every case, so leftovers are blamed on the case that made them
    // and not on a later one.
    ExpectNothingLeftIn(m_Scratch / "out", {});
    ExpectNothingLeftIn(m_Scratch / "tmp", {});
  }

  // A bundle folder whose parent is missing.
  RunResult noParent = Pack({"create", m_Scratch / "missing/Hello.app", "--data", data});
  EXPECT_EQ(noParent.status, 1) << noParent.err;
}

TEST_F(PklpackTest, FailureHalfWayLeavesNothingAsUnprivilegedUser) {
  // Root may read files whatever their mode, so a permission failure can be provoked only by
  // running pklpack as somebody else.
  auto user = UnprivilegedUser();
  if (!user) GTEST_SKIP() << "needs root and the user pkltest";
  // The payload holds a file the user may not read: the copy fails after the
  // launcher and the tables are already in the stage.
  TempDir shared;
  const std::string out = shared / "out", data = shared / "data";
  MakeDirs(out);
  MakeDirs(data + "/deep/er");
  WriteFile(data + "/readable", "fine\n");
  WriteFile(data + "/deep/er/secret", "no\n", 0600);
  // The copy of this folder in the stage may take over its mode, and an ordinary user cannot
  // delete entries from a folder without write permission. Clean-up has to cope with that, which
  // root would never notice.
  chmod((data + "/deep").c_str(), 0555);
  // Only the owner changes; a group of -1 leaves the group as it is. The data folder stays with
  // root, so the file with mode 0600 is unreadable to the user.
  ASSERT_EQ(chown(out.c_str(), *user, static_cast<gid_t>(-1)), 0);
  RunOptions options;
  options.uid = user;
  // Temporary files and the bundle share one folder here, so a single listing catches leftovers of
  // both kinds.
  options.env["TMPDIR"] = out;
  RunResult result = Pklpack({"create", out + "/Hello.app", "--data", data}, options);
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(Lines(result.err).size(), 1u) << result.err;
  EXPECT_EQ(ListTree(out), std::vector<std::string>{});

  // Read-only folders in the payload do not stop the user's own clean-up either.
  chmod((data + "/deep/er/secret").c_str(), 0644);
  RunResult made = Pklpack({"create", out + "/Hello.app", "--data", data}, options);
  EXPECT_EQ(made.status, 0) << made.err;
  RunResult extract = Pklpack({"extract", out + "/Hello.app", out + "/x"}, options);
  EXPECT_EQ(extract.status, 0) << extract.err;
  EXPECT_EQ(ReadFile(out + "/x/Data/deep/er/secret"), "no\n");
  EXPECT_EQ(ListTree(out).front(), "Hello.app/");
  for (const auto& path : ListTree(out))
    EXPECT_TRUE(path.rfind("Hello.app", 0) == 0 || path.rfind("x", 0) == 0)
        << "left over: " << path;
  pkltest::Run({"/bin/chmod", "-R", "u+w", shared.path()});
}

TEST_F(PklpackTest, StringTablesAreWritten) {
  ASSERT_NO_FATAL_FAILURE(Create({}, Bundle()));
  const std::string resources = Bundle() + "/Contents/Resources";
  for (const char* language : {"en", "ja"}) {
    const std::string table = ReadFile(resources + "/" + language + ".lproj/Localizable.strings");
    EXPECT_EQ(table, ReadFile(SourceDir() + "/PKLPlatform/Bundle/resources/" + language +
                              ".lproj/Localizable.strings"));
    for (const char* key : {"PKL_TEMPFOLDERCREATEFAILURE", "PKL_OK", "PKL_FILE_EXTRACT",
                            "PKL_EXTRACTFAILURE", "PKL_LAUNCHFAILURE", "PKL_UNTRUSTED"}) {
      const std::string entry = std::string("\"") + key + "\" = \"";
      std::size_t at = table.find(entry);
      ASSERT_NE(at, std::string::npos) << key << " in " << language;
      std::size_t end = table.find("\";\n", at + entry.size());
      ASSERT_NE(end, std::string::npos) << key << " in " << language;
      EXPECT_GT(end, at + entry.size()) << key << " has an empty text in " << language;
    }
  }
  EXPECT_NE(ReadFile(resources + "/ja.lproj/Localizable.strings").find("展開"), std::string::npos);

  // --strings replaces the default tables with the given folders.
  MakeDirs(m_Scratch / "strings/fr.lproj");
  MakeDirs(m_Scratch / "strings/ignored");
  WriteFile(m_Scratch / "strings/fr.lproj/Localizable.strings", "\"PKL_OK\" = \"D'accord\";\n");
  ASSERT_NO_FATAL_FAILURE(Create({"--strings", m_Scratch / "strings"}, Bundle("Fr.app")));
  const std::string frResources = Bundle("Fr.app") + "/Contents/Resources";
  EXPECT_EQ(ReadFile(frResources + "/fr.lproj/Localizable.strings"),
            "\"PKL_OK\" = \"D'accord\";\n");
  EXPECT_FALSE(Exists(frResources + "/en.lproj"));
  struct stat st;
  ASSERT_EQ(stat((frResources + "/fr.lproj/Localizable.strings").c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u) << "the bundle shares a file with the --strings folder";
  EXPECT_FALSE(Exists(frResources + "/ignored"));

  // A table the launcher would not read whole is refused, and nothing is made.
  struct {
    const char* name;
    std::function<void(const std::string&)> make;
  } refused[] = {
      {"a link",
       [&](const std::string& inPath) {
         ASSERT_EQ(
             symlink((m_Scratch / "strings/fr.lproj/Localizable.strings").c_str(), inPath.c_str()),
             0);
       }},
      {"an entry that does not read",
       [](const std::string& inPath) {
         WriteFile(inPath, "\"PKL_OK\" = \"OK\";\n\"PKL_BAD\" = OK;\n");
       }},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    pkltest::TempDir strings;
    MakeDirs(strings / "de.lproj");
    c.make(strings / "de.lproj/Localizable.strings");
    RunResult result = Pack(
        {"create", Bundle("De.app"), "--data", m_Scratch / "payload", "--strings", strings.path()});
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find("de.lproj/Localizable.strings"), std::string::npos) << result.err;
    EXPECT_FALSE(Exists(Bundle("De.app")));
  }
}

TEST_F(PklpackTest, PayloadFolderNameAndBundleInsideIt) {
  // The payload's own folder name never shows; a bundle made inside the payload
  // folder does not pack its own half-built stage.
  MakeDirs(m_Scratch / "payload/dist");
  RunResult result =
      Pack({"create", m_Scratch / "payload/dist/Self.app", "--data", m_Scratch / "payload"});
  ASSERT_EQ(result.status, 0) << result.err;
  RunResult list = Pack({"list", m_Scratch / "payload/dist/Self.app"});
  // dist itself is part of the payload and is listed, but nothing beneath it: neither Self.app nor
  // the stage it was built in.
  EXPECT_EQ(Entries(list.out),
            (std::set<std::string>{"Data", "Data/run.sh", "Data/sub", "Data/sub/notes.txt",
                                   "Data/dist", "Data/notes-link -> sub/notes.txt"}));
}

TEST_F(PklpackTest, FindsLauncherAndModuleFromItsOwnPlace) {
  // A copy of pklpack in a build-tree shape and in an installed shape.
  struct Layout {
    std::string pklpack, launcher, module;
  };
  const std::vector<Layout> layouts = {
      {"tree/bin/pklpack", "tree/bin/pkl-launcher", "tree/lib/pklgtk.so"},
      // Beside the debug build (written first, below), its stripped form wins.
      {"stripped/bin/pklpack", "stripped/bin/pkl-launcher.stripped",
       "stripped/lib/pklgtk.so.stripped"},
      {"prefix/bin/pklpack", "prefix/lib/veltopkl/pkl-launcher", "prefix/lib/veltopkl/pklgtk.so"},
      {"bare/bin/pklpack", "bare/bin/pkl-launcher", ""},
      {"none/bin/pklpack", "", ""},
  };
  // These plain files share a folder with the stripped ones and have a different text, so the
  // packed content reveals which of the two was chosen.
  for (const char* debugBuild : {"stripped/bin/pkl-launcher", "stripped/lib/pklgtk.so"}) {
    const std::string path = m_Scratch / debugBuild;
    MakeDirs(path.substr(0, path.rfind('/')));
    WriteFile(path, "debug build\n", 0755);
  }
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.pklpack);
    const std::string tool = m_Scratch / layout.pklpack;
    MakeDirs(tool.substr(0, tool.rfind('/')));
    // The program itself is copied, because it looks for its companions relative to where it lies;
    // running the built one would find the build's own files.
    WriteFile(tool, ReadFile(BinDir() + "/pklpack"), 0755);
    for (const std::string* piece : {&layout.launcher, &layout.module}) {
      if (piece->empty()) continue;
      const std::string path = m_Scratch / *piece;
      MakeDirs(path.substr(0, path.rfind('/')));
      WriteFile(path, "fake " + *piece + "\n", 0755);
    }
    const std::string bundle =
        m_Scratch / ("out/" + layout.pklpack.substr(0, layout.pklpack.find('/')) + ".app");
    RunOptions options = Options();
    // Set variables take precedence over the search, so they must be removed for the layouts to
    // have any effect.
    options.env["PKLPACK_LAUNCHER"] = std::nullopt;
    options.env["PKLPACK_WINDOW_MODULE"] = std::nullopt;
    RunResult result =
        pkltest::Run({tool, "create", bundle, "--data", m_Scratch / "payload"}, options);
    if (layout.launcher.empty()) {
      EXPECT_EQ(result.status, 1);
      // With no launcher to be found, the message has to name the variable that can supply one.
      EXPECT_NE(result.err.find("PKLPACK_LAUNCHER"), std::string::npos) << result.err;
      EXPECT_FALSE(Exists(bundle));
      continue;
    }
    ASSERT_EQ(result.status, 0) << result.err;
    // The 5 covers the slash and the four characters of .app. For a path ending in /tree.app, 9
    // characters remain from the slash on, so 9 - 5 gives the 4 of tree.
    const std::string name =
        bundle.substr(bundle.rfind('/') + 1, bundle.size() - bundle.rfind('/') - 5);
    EXPECT_EQ(ReadFile(bundle + "/Contents/MacOS/" + name), "fake " + layout.launcher + "\n");
    if (layout.module.empty()) {
      // A module that the search does not find is no error; the bundle just has no PlugIns folder.
      // A missing file named by PKLPACK_WINDOW_MODULE, on the other hand, makes create fail.
      EXPECT_FALSE(Exists(bundle + "/Contents/PlugIns"));
    } else {
      EXPECT_EQ(ReadFile(bundle + "/Contents/PlugIns/pklgtk.so"), "fake " + layout.module + "\n");
    }
  }

  // The variables win over the program's place.
  WriteFile(m_Scratch / "other-launcher", "other launcher\n", 0755);
  WriteFile(m_Scratch / "other-module.so", "other module\n", 0644);
  RunOptions options = Options();
  options.env["PKLPACK_LAUNCHER"] = m_Scratch / "other-launcher";
  options.env["PKLPACK_WINDOW_MODULE"] = m_Scratch / "other-module.so";
  RunResult result = Pklpack({"create", Bundle(), "--data", m_Scratch / "payload"}, options);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(ReadFile(Bundle() + "/Contents/MacOS/Hello"), "other launcher\n");
  EXPECT_EQ(ReadFile(Bundle() + "/Contents/PlugIns/pklgtk.so"), "other module\n");
}

TEST_F(PklpackTest, ReadingCommandsRejectWhatIsNoBundle) {
  MakeDirs(m_Scratch / "NotABundle.app");
  for (const auto& command : std::vector<std::vector<std::string>>{
           {"info", m_Scratch / "NotABundle.app"},
           {"list", m_Scratch / "NotABundle.app"},
           {"extract", m_Scratch / "NotABundle.app", m_Scratch / "x"},
           {"info", m_Scratch / "missing.app"}}) {
    RunResult result = Pack(command);
    EXPECT_EQ(result.status, 1) << command[0];
    EXPECT_EQ(Lines(result.err).size(), 1u) << result.err;
  }
  EXPECT_FALSE(Exists(m_Scratch / "x/Data"));

  // A damaged payload archive: list and extract say so, extract leaves nothing.
  ASSERT_NO_FATAL_FAILURE(Create({"--exec", "$Data$/run.sh"}, Bundle()));
  // Replaces the archive in an otherwise valid bundle, so the commands get past recognising the
  // bundle and fail on reading the data.
  WriteFile(Bundle() + "/Contents/Resources/Data.datx", std::string(10000, 'z'));
  RunResult list = Pack({"list", Bundle()});
  EXPECT_EQ(list.status, 1);
  RunResult extract = Pack({"extract", Bundle(), m_Scratch / "y"});
  EXPECT_EQ(extract.status, 1);
  EXPECT_EQ(ListTree(m_Scratch / "y"), std::vector<std::string>{});
}

}  // namespace

namespace {

TEST_F(PklpackTest, RelativePathsAreTakenFromTheCurrentFolder) {
  RunOptions options = Options();
  // Only the child's working folder is set; the test's own stays put, which is why the checks
  // below use full paths.
  options.cwd = m_Scratch.path();
  RunResult create = Pklpack(
      {"create", "out/Relative.app/", "--data", "payload", "--exec", "$Data$/run.sh"}, options);
  ASSERT_EQ(create.status, 0) << create.err;
  // The trailing slash in out/Relative.app/ must not count as an empty last component: the name is
  // still Relative.
  EXPECT_TRUE(Exists(m_Scratch / "out/Relative.app/Relative"));
  // The process id makes the name unlikely to exist already, so finding it under the root folder
  // would mean that the relative path was resolved there. The target is two levels deep, and
  // extract has to create both.
  const std::string unpacked = "pklpack-relative-" + std::to_string(getpid());
  RunResult extract = Pklpack({"extract", "out/Relative.app", unpacked + "/inner"}, options);
  EXPECT_EQ(extract.status, 0) << extract.err;
  EXPECT_TRUE(Exists(m_Scratch / (unpacked + "/inner/Data/run.sh")));
  EXPECT_FALSE(Exists("/" + unpacked));
}

}  // namespace

namespace {

TEST_F(PklpackTest, AbandonedStagesAreSweptByTheNextCreate) {
  // What a killed pklpack leaves: a hidden stage nobody holds, however new; a stage
  // is made and locked under the sweep lock, so no age is needed to tell. A stage
  // another pklpack holds stays, and so does another bundle's.
  auto makeStage = [this](const std::string& inName) {
    const std::string stage = m_Scratch / ("out/" + inName);
    MakeDirs(stage + "/bundle/Contents");
    WriteFile(stage + "/bundle/Contents/partial", "half written\n");
    return stage;
  };
  // The names follow the pattern of a dot, the bundle's name, .pklpack. and a suffix. The bundle's
  // name is what ties a stage to its bundle and spares the one for Other.app.
  const std::string abandoned = makeStage(".Hello.app.pklpack.Ab1234");
  const std::string held = makeStage(".Hello.app.pklpack.Cd5678");
  const std::string young = makeStage(".Hello.app.pklpack.Ef9012");
  const std::string unrelated = makeStage(".Other.app.pklpack.Gh3456");
  int lock = open(held.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  // A flock belongs to the open file description, so it conflicts with a lock pklpack tries
  // through a descriptor of its own. It must stay held until the create below has finished, hence
  // the close at the very end.
  ASSERT_EQ(flock(lock, LOCK_EX), 0);

  ASSERT_NO_FATAL_FAILURE(Create({}, Bundle()));
  EXPECT_FALSE(Exists(abandoned));
  EXPECT_FALSE(Exists(young));
  EXPECT_TRUE(Exists(held + "/bundle/Contents/partial"));
  EXPECT_TRUE(Exists(unrelated + "/bundle/Contents/partial"));
  // The sweep lock goes with its holder.
  for (const std::string& path : ListTree(m_Scratch / "out"))
    EXPECT_EQ(path.find(".lock"), std::string::npos) << path;
  close(lock);
}

TEST_F(PklpackTest, KilledCreateIsCleanedUpByTheNext) {
  // A payload big enough that the create is still at work when it is killed.
  std::string noise(1 << 20, '\0');
  unsigned state = 7;
  // Bytes that hardly compress keep the work proportional to the 16 MiB written below, which
  // widens the time in which the kill can land.
  for (char& c : noise) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
  for (int i = 0; i < 16; ++i) WriteFile(m_Scratch / ("payload/noise" + std::to_string(i)), noise);
  Background create({StagedProgram("pklpack"), "create", Bundle(), "--data", m_Scratch / "payload"},
                    Options(), m_Scratch / "create");
  // Kill it once its stage exists.
  bool staged = false;
  // Looks up to 2000 times with a pause of a millisecond between looks, so a create that never
  // stages anything cannot hang the test. Waiting for a path below Contents, not just for the
  // stage folder, means the kill leaves a partly filled bundle behind.
  for (int i = 0; i < 2000 && !staged; ++i) {
    for (const auto& path : ListTree(m_Scratch / "out"))
      if (path.rfind(".Hello.app.pklpack.", 0) == 0 && path.find("/Contents/") != std::string::npos)
        staged = true;
    if (!staged) usleep(1000);
  }
  kill(create.pid(), SIGKILL);
  // A signal of 0 means the program ended by itself before the kill arrived. That is a matter of
  // timing and not a fault, so this check comes before the one on staged.
  if (create.Finish().signal == 0) GTEST_SKIP() << "the create finished before it could be killed";
  ASSERT_TRUE(staged);
  // The final name must not exist yet: a bundle appears there only once it is complete, so a kill
  // never leaves a partial one under that name.
  EXPECT_FALSE(Exists(Bundle()));
  std::vector<std::string> left = ListTree(m_Scratch / "out");
  ASSERT_FALSE(left.empty());
  // Age the stage past the grace period that protects a stage being made.
  const std::string stage = m_Scratch / ("out/" + left.front());
  const timespec old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
  utimensat(AT_FDCWD, stage.c_str(), old, 0);

  ASSERT_NO_FATAL_FAILURE(Create({}, Bundle()));
  for (const auto& path : ListTree(m_Scratch / "out"))
    EXPECT_EQ(path.rfind("Hello.app", 0), 0u) << "left over: " << path;
}

}  // namespace
