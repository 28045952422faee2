// The bundle on the desktop, from the outside: the desktop keys pklpack create records
// and info prints, and the menu entries desktop add, remove and list keep in a private
// data folder, checked with the freedesktop tools a desktop uses.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/Probe.h"
#include "tests/support/Staging.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TreeSnapshot.h"

using namespace pkltest;

namespace {

// A PNG's width and height from its header.
std::pair<int, int> PNGSize(const std::string& inPath) {
  // A PNG starts with an 8-byte signature, then the IHDR chunk's 4-byte length and 4-byte type, so
  // the width lies at offset 16 and the height at offset 20, four bytes each.
  std::string bytes = ReadFile(inPath);
  // The last byte read is at offset 23. A shorter file gives 0x0, which matches none of the sizes
  // the tests expect, so a broken icon fails the comparison instead of being read past its end.
  if (bytes.size() < 24) return {0, 0};
  // Big-endian: 300 is stored as 00 00 01 2C and comes out as (1 << 8) | 44. The casts matter
  // because char may be signed: the 0xC8 of a height of 200 would otherwise be extended to a
  // negative number and spoil the bytes above it.
  auto word = [&](std::size_t at) {
    return (static_cast<unsigned char>(bytes[at]) << 24) |
           (static_cast<unsigned char>(bytes[at + 1]) << 16) |
           (static_cast<unsigned char>(bytes[at + 2]) << 8) |
           static_cast<unsigned char>(bytes[at + 3]);
  };
  return {static_cast<int>(word(16)), static_cast<int>(word(20))};
}

// The program's absolute path on PATH, or empty.
std::string Program(const std::string& inName) {
  // The first word after the -c script becomes $0 of that script, so the name is passed as an
  // argument and needs no quoting inside the shell text.
  RunResult found = pkltest::Run({"/bin/sh", "-c", "command -v \"$0\"", inName});
  // command -v ends its line with a line feed, which is cut off here. The check for empty output
  // comes first because size() - 1 would wrap around on an empty string.
  return found.status == 0 && !found.out.empty() ? found.out.substr(0, found.out.size() - 1) : "";
}

// Gives the text stored in the link, not the file it finally leads to, so the tests can tell a
// link to a bundle from a link to the launcher inside it. Empty when the path is missing or is no
// link.
std::string Readlink(const std::string& inPath) {
  // readlink writes no terminating zero, so the string is built from the returned length.
  std::vector<char> target(4096);
  ssize_t n = readlink(inPath.c_str(), target.data(), target.size());
  return n > 0 ? std::string(target.data(), static_cast<std::size_t>(n)) : "";
}

// Compared byte for byte with the copy in the bundle and the one in the icon theme: an SVG has to
// pass through both unchanged.
constexpr const char* kSVG =
    "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" "
    "height=\"64\"><circle cx=\"32\" cy=\"32\" r=\"30\" fill=\"#2080e0\"/></svg>\n";

// googletest builds a new fixture object for each test, so the tests share no scratch folder and
// no menu entries. Within one test the data folder lives on from command to command, and the loops
// that need a fresh one delete it themselves.
class PklpackDesktopTest : public ::testing::Test {
 protected:
  // Lays out the folders the commands are pointed at. The data folder is left out on purpose:
  // several tests check that a refused add does not even create it.
  void SetUp() override {
    for (const char* folder :
         {"tmp", "home", "bundles", "payload", "strings/ja.lproj", "system", "config", "etc"})
      MakeDirs(m_Scratch / folder);
    WriteProbe(m_Scratch / "payload/run.sh");
    // Japanese texts for tests that pass this folder with --strings: they are expected back as
    // name[ja] and comment[ja] from info, and as Name[ja] and Comment[ja] in the menu entry.
    WriteFile(m_Scratch / "strings/ja.lproj/InfoPlist.strings",
              "\"CFBundleName\" = \"ハロー\";\n\"PKLComment\" = \"挨拶します\";\n");
    WriteFile(m_Scratch / "strings/ja.lproj/Localizable.strings",
              ReadFile(SourceDir() + "/PKLPlatform/Bundle/resources/ja.lproj/Localizable.strings"));
    WriteFile(m_Scratch / "icon.svg", kSVG);
    MakeDirs(m_Scratch / "shared");
    // Linking just the MIME database, rather than putting /usr/share itself on the data path,
    // keeps the host's applications folder out of sight.
    symlink("/usr/share/mime", (m_Scratch / "shared/mime").c_str());
  }

  // Built anew on each call, so a test may change its copy, for example to set a uid or
  // PKLPACK_OPENER, without touching later commands.
  RunOptions Options() const {
    RunOptions options;
    options.env["TMPDIR"] = m_Scratch / "tmp";
    options.env["HOME"] = m_Scratch / "home";
    options.env["XDG_DATA_HOME"] = Data();
    // The system's entries and settings are the test's own, so that what the host has
    // installed decides nothing; only its MIME database is the host's.
    options.env["XDG_DATA_DIRS"] = System() + ":" + (m_Scratch / "shared");
    options.env["XDG_CONFIG_HOME"] = m_Scratch / "config";
    options.env["XDG_CONFIG_DIRS"] = m_Scratch / "etc";
    // Desktops may have mimeapps.list files of their own, chosen by this variable, so the host's
    // value could change which default application gio reports.
    options.env["XDG_CURRENT_DESKTOP"] = std::nullopt;
    // The tests compare messages as English text, and DefaultFor recognises gio's answer by its
    // English wording.
    options.env["LC_ALL"] = "C";
    return options;
  }
  // The space in the name is there to be quoted: the link in Exec lies below this folder, and an
  // unquoted path would split into two arguments.
  std::string Data() const { return m_Scratch / "data home"; }
  std::string System() const { return m_Scratch / "system"; }

  // Runs pklpack in the private environment. Tests that need another user, another variable or
  // another copy of the program call Pklpack or Run directly.
  RunResult Pack(const std::vector<std::string>& inArguments) const {
    return Pklpack(inArguments, Options());
  }

  // A PNG of the given size, drawn by ImageMagick.
  std::string MakePNG(int inWidth, int inHeight) {
    // The name is made from the size, so a second call with the same size writes the same file
    // again.
    std::string path =
        m_Scratch / ("icon-" + std::to_string(inWidth) + "x" + std::to_string(inHeight) + ".png");
    // The PNG32: prefix fixes the output as 8-bit RGBA, so ImageMagick does not pick a palette or
    // another smaller form for a picture of one colour.
    RunResult made = pkltest::Run({Program("convert"), "-size",
                                   std::to_string(inWidth) + "x" + std::to_string(inHeight),
                                   "xc:#2080e0", "PNG32:" + path});
    EXPECT_EQ(made.status, 0) << made.err;
    return path;
  }

  // Packs the probe payload as bundles/inName and returns that path. The extra options go last.
  // The name less its .app also names the launcher: First.app gets Contents/MacOS/First.
  std::string Create(const std::string& inName, const std::vector<std::string>& inMore) {
    std::string bundle = m_Scratch / ("bundles/" + inName);
    std::vector<std::string> arguments = {
        "create", bundle,          "--data",  m_Scratch / "payload",
        "--exec", "$Data$/run.sh", "--param", "the param"};
    arguments.insert(arguments.end(), inMore.begin(), inMore.end());
    RunResult result = Pack(arguments);
    // EXPECT rather than ASSERT, since googletest's fatal assertions need a function returning
    // void. A failed create is reported here and the test still goes on.
    EXPECT_EQ(result.status, 0) << result.err;
    return bundle;
  }

  // The place where add is expected to put the entry. The file name without .desktop is the
  // identifier, which is why the identifier has to be usable as a file name.
  std::string Entry(const std::string& inId) const {
    return Data() + "/applications/" + inId + ".desktop";
  }

  // desktop-file-validate's verdict: its output, empty when the entry passes.
  static std::string Validate(const std::string& inEntry) {
    // Hints are advice about style and would make a valid entry's output non-empty. Warnings still
    // come through with status 0, so an empty result means neither errors nor warnings.
    RunResult result = pkltest::Run({Program("desktop-file-validate"), "--no-hints", inEntry});
    return result.status == 0
               ? result.out + result.err
               : "status " + std::to_string(result.status) + ": " + result.out + result.err;
  }

  // The home, temporary and data folders and the bundles all lie below this one, and snapshots are
  // taken of the whole of it. A file left in tmp or config therefore shows up just as one left in
  // the data folder does.
  TempDir m_Scratch;
};

// One bundle with nearly every desktop key goes through create, and info's output is compared as a
// whole, so a missing, extra or reordered line fails. The second half looks at the icon files
// themselves, for images of different sizes and kinds.
TEST_F(PklpackDesktopTest, CreateRecordsTheDesktopKeysAndInfoPrintsThem) {
  // Deliberately not square. 256x256 is expected although the height is just 200, so the larger
  // side decides which sizes are made, and the results are square whatever the shape of the
  // source.
  const std::string png = MakePNG(300, 200);
  const std::string bundle = Create("Hello.app", {"--id",
                                                  "org.example.hello",
                                                  "--icon",
                                                  png,
                                                  "--category",
                                                  "Audio",
                                                  "--category",
                                                  "Utility",
                                                  "--mime-type",
                                                  "text/plain",
                                                  "--mime-type",
                                                  "image/png",
                                                  "--terminal",
                                                  "--comment",
                                                  "Says hello",
                                                  "--app-version",
                                                  "1.2.3",
                                                  "--progress-pause",
                                                  "0.5",
                                                  "--strings",
                                                  m_Scratch / "strings"});
  RunResult info = Pack({"info", bundle});
  ASSERT_EQ(info.status, 0) << info.err;
  // Audio brings AudioVideo in front of it, because the menu standard wants that main category
  // beside Audio. The name comes from the file name less .app, no option having set it.
  EXPECT_EQ(info.out,
            "identifier: org.example.hello\nname: Hello\nExec: $Data$/run.sh\nParam: the param\n"
            "version: 1.2.3\ncomment: Says hello\nicon: AppIcon.png\n"
            "icon sizes: 48x48 128x128 256x256\ncategories: AudioVideo Audio Utility\n"
            "MIME types: text/plain image/png\nterminal: yes\nprogress pause: 0.5\n"
            "name[ja]: ハロー\ncomment[ja]: 挨拶します\ncompression: gzip\n");
  const std::string resources = bundle + "/Contents/Resources/";
  // The original is stored byte for byte next to the scaled copies, not encoded again.
  EXPECT_EQ(ReadFile(resources + "AppIcon.png"), ReadFile(png)) << "the icon is kept as given";
  for (int size : {48, 128, 256})
    EXPECT_EQ(PNGSize(resources + "AppIcon-" + std::to_string(size) + "x" + std::to_string(size) +
                      ".png"),
              std::make_pair(size, size));

  // Sizes are made only below the image's own; an SVG is stored as it is.
  const std::string small = Create("Small.app", {"--icon", MakePNG(100, 100)});
  // 100 lies between 48 and 128, so one scaled copy is made. The complete listing also shows that
  // no 128x128 file appears, and that the bundle has its en and ja texts without --strings.
  EXPECT_EQ(ListTree(small + "/Contents/Resources"),
            (std::vector<std::string>{"AppIcon-48x48.png", "AppIcon.png", "Data.datx", "Info.datx",
                                      "en.lproj/", "en.lproj/Localizable.strings", "ja.lproj/",
                                      "ja.lproj/Localizable.strings"}));
  const std::string vector = Create("Vector.app", {"--icon", m_Scratch / "icon.svg"});
  EXPECT_EQ(ReadFile(vector + "/Contents/Resources/AppIcon.svg"), kSVG);
  EXPECT_FALSE(Exists(vector + "/Contents/Resources/AppIcon-48x48.png"));
}

// Each bad value has to be turned down by create itself, with status 1, a message naming the
// reason and no bundle left behind.
TEST_F(PklpackDesktopTest, CreateRefusesValuesADesktopCannotTake) {
  // Named .png but holding text, so the refusal has to come from the contents and not from the
  // suffix.
  WriteFile(m_Scratch / "not-an-image.png", "hello\n");
  // The failure message below prints options[0] and options[1], so each case needs at least an
  // option and its value.
  struct Case {
    std::vector<std::string> options;
    const char* message;
  };
  // Near misses rather than nonsense: Games for the category Game, two categories joined by the
  // list separator, and foo/bar, which has a slash but no known media type before it. A pause may
  // have one decimal at most, which is why 0.25 fails although it lies between 0 and 5.
  const std::vector<Case> cases = {
      {{"--icon", m_Scratch / "not-an-image.png"}, "neither a PNG"},
      {{"--icon", m_Scratch / "missing.png"}, "missing.png"},
      {{"--category", "Games"}, "not a main category"},
      {{"--category", "Utility;Game"}, "not a main category"},
      {{"--mime-type", "text"}, "not a MIME type"},
      {{"--mime-type", "foo/bar"}, "not a MIME type"},
      {{"--mime-type", "text/pl ain"}, "not a MIME type"},
      {{"--comment", "two\nlines"}, "one line"},
      {{"--comment", ""}, "one line"},
      {{"--app-version", "1\t2"}, "one line"},
      {{"--progress-pause", "5.1"}, "0 to 5"},
      {{"--progress-pause", "0.25"}, "0 to 5"},
      {{"--progress-pause", "-1"}, "0 to 5"},
      {{"--progress-pause", "1s"}, "0 to 5"},
      {{"--progress-pause", ""}, "0 to 5"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"create", m_Scratch / "bundles/Bad.app", "--data",
                                          m_Scratch / "payload"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    RunResult result = Pack(arguments);
    EXPECT_EQ(result.status, 1) << c.options[0] << " " << c.options[1];
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    // The cases share one path, so this also shows that the next case starts with nothing there.
    EXPECT_FALSE(Exists(m_Scratch / "bundles/Bad.app"));
  }
  // The accepted side of the same rule: both ends of the range, the values one tenth inside them,
  // and 5.0 as another spelling of 5. --force is needed because the loop packs to the same path
  // five times.
  for (const char* pause : {"0", "5", "0.1", "4.9", "5.0"}) {
    RunResult result = Pack({"create", m_Scratch / "bundles/Good.app", "--force", "--data",
                             m_Scratch / "payload", "--progress-pause", pause});
    EXPECT_EQ(result.status, 0) << pause << ": " << result.err;
  }
}

// Every entry passes desktop-file-validate, whatever the bundle's path holds, and
// remove leaves the data folder exactly as it was before add: a fresh one, and one
// that holds another program's entry and icon folders already.
TEST_F(PklpackDesktopTest, EntriesValidateAndRemoveLeavesTheDataFolderAsItWas) {
  if (Program("desktop-file-validate").empty())
    GTEST_SKIP() << "desktop-file-validate is not installed";
  // 512 is the largest size checked below, so this one image has to fill four size folders.
  const std::string png = MakePNG(512, 512);
  // The checks below read more by position: an icon case has --icon first and its file second, and
  // --terminal is looked for at index 2. Keep that order when adding a case.
  struct Case {
    const char* folder;
    bool populated;
    std::vector<std::string> more;
  };
  // The second folder name is full of characters that mean something in an Exec line or a shell.
  // They must not reach Exec at all, since the entry is expected to name the link, whose path is
  // made from the identifier.
  const std::vector<Case> cases = {
      {"Plain.app", false, {"--icon", png, "--mime-type", "text/plain", "--category", "Utility"}},
      {"With spaces, \"quotes\", 'apostrophes', 100% $HOME and ünïcödé.app",
       true,
       {"--icon", png, "--mime-type", "text/plain", "--mime-type", "x-scheme-handler/hello",
        "--comment", "Opens \\ files; 100% sure", "--strings", m_Scratch / "strings"}},
      {"Vector.app", true, {"--icon", m_Scratch / "icon.svg", "--terminal"}},
      {"No icon.app", false, {}},
      {"One File", true, {"--icon", png, "--one-file", "--mime-type", "text/plain"}},
  };
  // Counts the cases from 1. It gives each its own identifier, org.example.app1 to
  // org.example.app5, and also decides below how the entry is removed.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string id = "org.example.app" + std::to_string(++n);
    std::vector<std::string> more = c.more;
    more.insert(more.end(), {"--id", id});
    const std::string bundle = Create(c.folder, more);
    // Clears what the previous case left, so that a case with populated false really starts
    // without a data folder.
    pkltest::Run({"/bin/rm", "-rf", Data()});
    if (c.populated) {
      MakeDirs(Data() + "/applications");
      MakeDirs(Data() + "/icons/hicolor/48x48/apps");
      WriteFile(Data() + "/applications/other.desktop",
                "[Desktop Entry]\nType=Application\nName=Other\nExec=other\n");
      WriteFile(Data() + "/icons/hicolor/48x48/apps/other.png", ReadFile(png));
    }
    // Taken after the bundle is packed and the other program's files are in place, so that add and
    // remove alone account for any difference.
    const TreeSnapshot before = Snapshot(m_Scratch.path());

    RunResult added = Pack({"desktop", "add", bundle});
    ASSERT_EQ(added.status, 0) << added.err;
    EXPECT_EQ(added.out, Entry(id) + "\n");
    EXPECT_EQ(Validate(Entry(id)), "");
    const std::string entry = ReadFile(Entry(id));
    // The link's name is the identifier, so the path the entry holds stays the same wherever the
    // bundle lies.
    const std::string link = Data() + "/veltopkl/bin/" + id;
    const bool oneFile = std::find(c.more.begin(), c.more.end(), "--one-file") != c.more.end();
    // A one-file bundle is itself the program, so the link leads straight to it. For a folder the
    // link leads to the launcher, named after the folder less the four characters of .app:
    // Plain.app gives Contents/MacOS/Plain.
    EXPECT_EQ(Readlink(link),
              oneFile ? bundle
                      : bundle + "/Contents/MacOS/" +
                            std::string(c.folder).substr(0, std::string(c.folder).size() - 4));
    // The data folder's name holds a space, so Exec quotes the link.
    const bool urls = std::string(c.folder).starts_with("With");
    // %U hands over URLs and %F local files. The case whose name starts with "With" registers
    // x-scheme-handler/hello, so it must accept URLs; the others take files.
    EXPECT_NE(entry.find("\nExec=\"" + link + "\" " + (urls ? "%U" : "%F") + "\n"),
              std::string::npos)
        << entry;
    // TryExec is a plain path and not a command line, so the same link stands here without quotes
    // in spite of its space.
    EXPECT_NE(entry.find("\nTryExec=" + link + "\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nStartupWMClass=" + id + "\n"), std::string::npos) << entry;
    if (!c.more.empty() && c.more[0] == "--icon") {
      EXPECT_NE(entry.find("\nIcon=" + id + "\n"), std::string::npos) << entry;
      const std::string hicolor = Data() + "/icons/hicolor/";
      if (c.more[1] == png) {
        // The image's own size is expected among the icons too, beside the three smaller ones.
        for (int size : {48, 128, 256, 512}) {
          const std::string side = std::to_string(size);
          EXPECT_EQ(PNGSize(hicolor + side + "x" + side + "/apps/" + id + ".png"),
                    std::make_pair(size, size));
        }
      } else {
        // An SVG fits any size, so it goes to the theme's scalable folder as a single file.
        EXPECT_EQ(ReadFile(hicolor + "scalable/apps/" + id + ".svg"), kSVG);
      }
    } else {
      // Without an icon the key has to be absent altogether, not present with an empty value.
      EXPECT_EQ(entry.find("\nIcon="), std::string::npos) << entry;
    }
    if (urls) {
      EXPECT_NE(entry.find("\nName[ja]=ハロー\n"), std::string::npos) << entry;
      EXPECT_NE(entry.find("\nComment[ja]=挨拶します\n"), std::string::npos) << entry;
      // The comment given has one backslash. The entry format uses the backslash as its escape, so
      // the file must hold two, which this literal writes as four. The percent sign stays single,
      // as field codes have a meaning in Exec but not in Comment.
      EXPECT_NE(entry.find("\nComment=Opens \\\\ files; 100% sure\n"), std::string::npos) << entry;
      // Desktops look up a type's applications in this cache rather than in the entries, so add
      // has to bring it up to date. For this case the line starts text/plain=org.example.app2.
      EXPECT_NE(ReadFile(Data() + "/applications/mimeinfo.cache").find("text/plain=" + id),
                std::string::npos);
    }
    // The size is checked before index 2 is read, because the case without an icon has no options
    // at all.
    EXPECT_NE(
        entry.find(std::string("\nTerminal=") +
                   (c.more.size() > 2 && c.more[2] == "--terminal" ? "true" : "false") + "\n"),
        std::string::npos)
        << entry;
    // Adding again changes nothing but the entry's own file.
    RunResult again = Pack({"desktop", "add", bundle});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(ReadFile(Entry(id)), entry);

    // Covers both ways to name an entry: cases 1 and 3 are removed by identifier, cases 2 and 4 by
    // the bundle's path, and case 5, the one-file bundle, by its path as well.
    RunResult gone = Pack({"desktop", "remove", n % 2 && !oneFile ? id : bundle});
    ASSERT_EQ(gone.status, 0) << gone.err;
    EXPECT_EQ(gone.out, "removed " + Entry(id) + "\n");
    // Folders that were there keep what they held; their own times change.
    TreeCompare compare;
    compare.folderTimes = false;
    EXPECT_EQ(Differences(before, Snapshot(m_Scratch.path()), compare), "");
  }
}

// The entry names the program's own window class, so that a dock tells its windows
// by it: the one --wm-class gives, else the one the payload's own entry gives, else the
// identifier (the launcher's windows' class).
TEST_F(PklpackDesktopTest, TheEntryNamesTheProgramsWindowClass) {
  // A payload that carries a menu entry of its own, from which create can learn the window class.
  const std::string payload = m_Scratch / "with-entry";
  MakeDirs(payload + "/usr/share/applications");
  WriteFile(payload + "/run.sh", "#!/bin/sh\nexit 0\n", 0755);
  WriteFile(payload + "/usr/share/applications/editor.desktop",
            "[Desktop Entry]\nType=Application\nName=Editor\nExec=editor\n"
            "StartupWMClass=editor-class\n");
  struct Case {
    const char* id;
    std::string data;
    std::vector<std::string> more;
    const char* windowClass;  // null: the identifier
  };
  // The payload of the second case carries editor-class as well, so Toplevel shows that the option
  // wins over the carried value. The third payload carries no entry and falls back to the
  // identifier.
  const std::vector<Case> cases = {
      {"org.example.carried", payload, {}, "editor-class"},
      {"org.example.given", payload, {"--wm-class", "Toplevel"}, "Toplevel"},
      {"org.example.neither", m_Scratch / "payload", {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const std::string bundle = m_Scratch / (std::string("bundles/") + c.id + ".app");
    // Packed without Create, which always takes the plain probe payload, while here the payload
    // differs from case to case.
    std::vector<std::string> arguments = {"create", bundle,   "--data",        c.data,    "--id",
                                          c.id,     "--exec", "$Data$/run.sh", "--param", "x"};
    arguments.insert(arguments.end(), c.more.begin(), c.more.end());
    RunResult made = Pack(arguments);
    ASSERT_EQ(made.status, 0) << made.err;
    RunResult added = Pack({"desktop", "add", bundle});
    ASSERT_EQ(added.status, 0) << added.err;
    const std::string entry = ReadFile(Entry(c.id));
    const std::string expected = c.windowClass ? c.windowClass : c.id;
    EXPECT_NE(entry.find("\nStartupWMClass=" + expected + "\n"), std::string::npos) << entry;
    if (!Program("desktop-file-validate").empty()) {
      EXPECT_EQ(Validate(Entry(c.id)), "");
    }
    RunResult info = Pack({"info", bundle});
    // info prints the class just when the bundle has one of its own. In the fallback case the
    // search is for the identifier as class, and the line must not be there.
    EXPECT_EQ(info.out.find("\nwindow class: " + expected + "\n") != std::string::npos,
              c.windowClass != nullptr)
        << info.out;
  }
  RunResult refused = Pack({"create", m_Scratch / "bundles/Bad.app", "--data",
                            m_Scratch / "payload", "--wm-class", "two\nlines"});
  // A line feed in the value would otherwise end the StartupWMClass line and begin another key in
  // the entry.
  EXPECT_NE(refused.status, 0) << refused.err;
  EXPECT_NE(refused.err.find("is not a window class"), std::string::npos) << refused.err;
}

// A bundle on a file system mounted noexec: add says that the mount forbids running it.
TEST_F(PklpackDesktopTest, OnANoexecMountAddSaysTheMountForbidsRunning) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
  const std::string mounted = m_Scratch / "noexec";
  MakeDirs(mounted);
  // The child hands back just a status number, so the two exit codes and the message travel
  // through this file, which lies outside the mount made below.
  const std::string report = m_Scratch / "report";
  const int status = RunInChild([&]() {
    // A new mount namespace may start with shared propagation, and then the mount below would
    // appear on the host as well. Making the whole tree private first keeps it inside the child.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr))
      return 99;
    // 99 stands for a set-up that could not be made, apart from the 0 of a finished run, so the
    // parent can skip instead of fail. The mount goes away with the namespace, and nothing has to
    // unmount it.
    if (mount("tmpfs", mounted.c_str(), "tmpfs", MS_NOEXEC, "size=512m") != 0) return 99;
    RunResult made = Pack({"create", mounted + "/Tool.app", "--data", m_Scratch / "payload", "--id",
                           "org.example.noexec"});
    RunResult added = Pack({"desktop", "add", mounted + "/Tool.app"});
    // First line create's status, second line add's, then add's message. Packing onto such a mount
    // works and adding fails, so the text begins 0, 1, which are the four characters compared
    // below.
    WriteFile(report,
              std::to_string(made.status) + "\n" + std::to_string(added.status) + "\n" + added.err);
    return 0;
  });
  if (status == 99) GTEST_SKIP() << "cannot make a private mount namespace";
  ASSERT_EQ(status, 0);
  const std::string text = ReadFile(report);
  EXPECT_EQ(text.substr(0, 4), "0\n1\n") << text;
  EXPECT_NE(text.find("lies on a file system mounted noexec, which forbids running anything"),
            std::string::npos)
      << text;
  // The data folder lies outside the private mount, so an entry written by the child would be
  // visible here.
  EXPECT_FALSE(Exists(Entry("org.example.noexec")));
}

// One story in a single data folder: each step relies on the entry the step before it left, so
// steps cannot be moved or dropped on their own.
TEST_F(PklpackDesktopTest, AnEntryBelongsToItsBundle) {
  // Two bundles with different paths and one identifier, and so with one entry file between them.
  const std::string first = Create("First.app", {"--id", "org.example.same"});
  const std::string second = Create("Second.app", {"--id", "org.example.same"});
  ASSERT_EQ(Pack({"desktop", "add", first}).status, 0);
  const std::string entry = ReadFile(Entry("org.example.same"));

  // A second bundle with the same identifier takes the entry only with --force.
  RunResult taken = Pack({"desktop", "add", second});
  EXPECT_EQ(taken.status, 1);
  EXPECT_NE(taken.err.find("belongs to the bundle " + first), std::string::npos) << taken.err;
  // The refused add must leave the first bundle's entry byte for byte as it was.
  EXPECT_EQ(ReadFile(Entry("org.example.same")), entry);
  // Naming a bundle removes an entry that records that very bundle. Sharing the identifier is not
  // enough.
  RunResult notYours = Pack({"desktop", "remove", second});
  EXPECT_EQ(notYours.status, 1);
  EXPECT_TRUE(Exists(Entry("org.example.same")));

  RunResult list = Pack({"desktop", "list"});
  // The identifier, two spaces, then the bundle's path as recorded in the entry.
  EXPECT_EQ(list.out, "org.example.same  " + first + "\n");
  // Moved away, the bundle is gone from its entry's place, and adding it again at its
  // new place rewrites the paths.
  ASSERT_EQ(rename(first.c_str(), (m_Scratch / "bundles/Moved.app").c_str()), 0);
  list = Pack({"desktop", "list"});
  EXPECT_EQ(list.out, "org.example.same  " + first + "  (bundle gone)\n");
  // No --force is needed: the recorded bundle no longer exists at its old path, so there is nobody
  // to take the entry from.
  RunResult moved = Pack({"desktop", "add", m_Scratch / "bundles/Moved.app"});
  EXPECT_EQ(moved.status, 0) << moved.err;
  // The launcher inside is still called First. Renaming the folder does not rename it, so the link
  // cannot be worked out from the folder's new name.
  EXPECT_EQ(Readlink(Data() + "/veltopkl/bin/org.example.same"),
            m_Scratch / "bundles/Moved.app/Contents/MacOS/First");
  // The entry now belongs to the bundle at its new place, so the second bundle is refused again,
  // as it was before the move.
  EXPECT_EQ(Pack({"desktop", "add", second}).status, 1);
  RunResult forced = Pack({"desktop", "add", "--force", second});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(Pack({"desktop", "list"}).out, "org.example.same  " + second + "\n");

  // An entry pklpack did not write is neither replaced nor removed.
  const std::string foreign = "[Desktop Entry]\nType=Application\nName=Mine\nExec=mine\n";
  // Placed exactly where the next bundle's entry would go, but without anything to mark it as
  // written by pklpack.
  WriteFile(Entry("org.example.mine"), foreign);
  const std::string mine = Create("Mine.app", {"--id", "org.example.mine"});
  RunResult refused = Pack({"desktop", "add", mine});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("not written by pklpack"), std::string::npos) << refused.err;
  EXPECT_EQ(Pack({"desktop", "remove", "org.example.mine"}).status, 1);
  EXPECT_EQ(ReadFile(Entry("org.example.mine")), foreign);
  // The foreign entry is not listed either, though it lies in the same folder.
  EXPECT_EQ(Pack({"desktop", "list"}).out, "org.example.same  " + second + "\n");

  // What an entry records is shown as list shows names: a line feed cannot fake a line.
  WriteFile(Data() + "/applications/org.example\tforged.desktop",
            "[Desktop Entry]\nX-VeltoPKL-Bundle=/gone\\norg.example.fake  /elsewhere\n");
  // The file name holds a real tab and the recorded path an escaped line feed. Both come out
  // quoted with the escapes visible, so the forged entry fills one line. It stands first, as a tab
  // sorts before the full stop in org.example.same.
  EXPECT_EQ(Pack({"desktop", "list"}).out,
            "\"org.example\\tforged\"  \"/gone\\norg.example.fake  /elsewhere\"  (bundle gone)\n"
            "org.example.same  " +
                second + "\n");
}

// create accepts these identifiers, and the refusal comes from desktop add, which has to build
// file names from them.
TEST_F(PklpackDesktopTest, BundlesWithoutAUsableIdentifierAreRefused) {
  struct Case {
    std::vector<std::string> more;
    const char* message;
  };
  // With ../../evil the entry's path would climb out of the applications folder, a slash would put
  // it in a subfolder, and -x looks like an option wherever the name is used as an argument.
  const std::vector<Case> cases = {
      {{}, "has no CFBundleIdentifier"},
      {{"--id", "../../evil"}, "cannot name a menu entry"},
      {{"--id", "org.example/evil"}, "cannot name a menu entry"},
      {{"--id", "-x"}, "cannot name a menu entry"},
  };
  for (const Case& c : cases) {
    const std::string bundle = Create("Anon.app", c.more);
    RunResult result = Pack({"desktop", "add", bundle});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_FALSE(Exists(Data())) << "a refused add writes nothing";
    // Create does not pass --force, so the shared path has to be cleared before the next case
    // packs to it.
    pkltest::Run({"/bin/rm", "-rf", bundle});
  }
  // remove applies the same care to an identifier given directly, and an unknown one is an error.
  // list, by contrast, succeeds with no output when there is no data folder to read.
  EXPECT_EQ(Pack({"desktop", "remove", "../x"}).status, 1);
  EXPECT_EQ(Pack({"desktop", "remove", "org.example.none"}).status, 1);
  RunResult list = Pack({"desktop", "list"});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out, "");
}

// Whatever the order in which two entries are removed, the data folder ends as it was
// before the first add: no MIME cache holding only its header, no empty icon or link
// folders.
TEST_F(PklpackDesktopTest, TwoEntriesRemovedInEitherOrderLeaveTheDataFolderAsItWas) {
  const std::string png = MakePNG(128, 128);
  // Made-up types that no application opens, so neither add is refused for taking over a default,
  // and both bundles have a line in the MIME cache to be cleaned up.
  const std::string a =
      Create("A.app", {"--id", "org.example.a", "--icon", png, "--mime-type", "text/x-pkltest-a"});
  const std::string b =
      Create("B.app", {"--id", "org.example.b", "--icon", png, "--mime-type", "text/x-pkltest-b"});
  for (bool populated : {false, true}) {
    for (bool sameOrder : {true, false}) {
      SCOPED_TRACE(std::string(populated ? "populated" : "fresh") +
                   (sameOrder ? ", removed in the order added" : ", removed in reverse"));
      pkltest::Run({"/bin/rm", "-rf", Data()});
      if (populated) {
        MakeDirs(Data() + "/applications");
        WriteFile(Data() + "/applications/other.desktop",
                  "[Desktop Entry]\nType=Application\nName=Other\nExec=other\n");
      }
      // The bundles were packed once before the loops and are part of each snapshot, so a remove
      // that touched a bundle would be noticed too.
      const TreeSnapshot before = Snapshot(m_Scratch.path());
      ASSERT_EQ(Pack({"desktop", "add", a}).status, 0);
      ASSERT_EQ(Pack({"desktop", "add", b}).status, 0);
      for (const std::string& bundle : sameOrder ? std::vector{a, b} : std::vector{b, a}) {
        RunResult removed = Pack({"desktop", "remove", bundle});
        // ASSERT, because after a failed removal the comparison below would just repeat the
        // failure as a long list of files.
        ASSERT_EQ(removed.status, 0) << removed.err;
      }
      TreeCompare compare;
      // Creating and deleting files updates the times of the folders around them even when the
      // contents end up the same, so those times are left out.
      compare.folderTimes = false;
      EXPECT_EQ(Differences(before, Snapshot(m_Scratch.path()), compare), "");
    }
  }
}

// add writes no entry larger than remove and list read, and says why; an entry just
// below that size is added and removed as any other.
TEST_F(PklpackDesktopTest, AnEntryIsNoLargerThanRemoveReads) {
  struct Case {
    std::size_t commentBytes;
    bool added;
  };
  // 1536 KiB is 1572864 bytes, well above the limit of 1048576. The other comment is 1044480
  // bytes, which leaves 4096 bytes for the remaining keys of the entry.
  for (const Case& c : {Case{1536 * 1024, false}, Case{1024 * 1024 - 4096, true}}) {
    SCOPED_TRACE(c.commentBytes);
    MakeDirs(m_Scratch / "long/ja.lproj");
    WriteFile(m_Scratch / "long/ja.lproj/InfoPlist.strings",
              "\"PKLComment\" = \"" + std::string(c.commentBytes, 'x') + "\";\n");
    // The comment goes in through the translated strings, not through --comment, so the length of
    // a command-line argument plays no part. --force is for the second round, which packs to the
    // same path.
    const std::string bundle = Create(
        "Long.app", {"--id", "org.example.long", "--strings", m_Scratch / "long", "--force"});
    pkltest::Run({"/bin/rm", "-rf", Data()});
    const TreeSnapshot before = Snapshot(m_Scratch.path());
    RunResult added = Pack({"desktop", "add", bundle});
    if (!c.added) {
      EXPECT_EQ(added.status, 1);
      EXPECT_NE(added.err.find("1 MiB"), std::string::npos) << added.err;
      EXPECT_EQ(Differences(before, Snapshot(m_Scratch.path())), "")
          << "a refused add writes nothing";
      continue;
    }
    ASSERT_EQ(added.status, 0) << added.err;
    // list has to read the entry to print the bundle's path, so this shows that the large entry
    // can be read back.
    EXPECT_EQ(Pack({"desktop", "list"}).out, "org.example.long  " + bundle + "\n");
    RunResult removed = Pack({"desktop", "remove", "org.example.long"});
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(Differences(before, Snapshot(m_Scratch.path())), "");
  }
}

// The default application gio reports for a type, or "" when there is none.
std::string DefaultFor(const std::string& inType, const RunOptions& inOptions) {
  // The answer depends on the data and config folders in inOptions, so callers pass the same
  // options as for pklpack. When there is a default, the first line reads like "Default
  // application for text/x-pinned: viewer.desktop"; any other beginning means none.
  RunResult mime = pkltest::Run({Program("gio"), "mime", inType}, inOptions);
  const std::string lead = "Default application for ";
  if (!mime.out.starts_with(lead)) return "";
  const std::string line = mime.out.substr(0, mime.out.find('\n'));
  // Searches from the end, so that the part taken is what follows the last colon and space:
  // viewer.desktop in the example.
  return line.substr(line.rfind(": ") + 2);
}

// add never lets a bundle stand for what the system has: an identifier of a system
// entry, an icon name another entry uses, or a type that opens with another
// application (directly or through its parent type); --force allows each. A type
// whose default is set stays with it, and a type nothing opens yet is taken.
TEST_F(PklpackDesktopTest, AddLeavesTheSystemsEntriesAndDefaultsAlone) {
  for (const char* tool : {"gio", "update-desktop-database", "update-mime-database"})
    if (Program(tool).empty()) GTEST_SKIP() << tool << " is not installed";
  const std::string apps = System() + "/applications";
  MakeDirs(apps + "/vendor");
  MakeDirs(System() + "/mime/packages");
  // The system's browser, which the cases run into in three ways: by its identifier, by its icon
  // name and by the types it opens.
  WriteFile(apps + "/browser.desktop",
            "[Desktop Entry]\nType=Application\nName=Browser\nExec=/bin/true %u\n"
            "Icon=browser-icon\nMimeType=x-scheme-handler/https;text/html;\n");
  // The desktop entry standard forms an identifier from the path below applications with slashes
  // turned into dashes, so this file is vendor-tool, and a bundle with that identifier would hide
  // it.
  WriteFile(apps + "/vendor/tool.desktop",
            "[Desktop Entry]\nType=Application\nName=Tool\nExec=/bin/true\n");
  WriteFile(apps + "/viewer.desktop",
            "[Desktop Entry]\nType=Application\nName=Viewer\nExec=/bin/true %f\n"
            "MimeType=text/x-pinned;\n");
  // Sets the default outright, unlike the browser, which is the default just because its entry is
  // the one that lists the type.
  WriteFile(apps + "/mimeapps.list", "[Default Applications]\ntext/x-pinned=viewer.desktop\n");
  // gio finds a type's applications through the cache this builds, so it has to run after the
  // entries above are written.
  ASSERT_EQ(pkltest::Run({Program("update-desktop-database"), apps}).status, 0);
  // Makes text/x-child a kind of text/html. No entry lists the child type, yet the browser opens
  // it by way of its parent.
  WriteFile(System() + "/mime/packages/child.xml",
            "<?xml version=\"1.0\"?>\n<mime-info "
            "xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
            "<mime-type type=\"text/x-child\"><sub-class-of type=\"text/html\"/></mime-type>\n"
            "</mime-info>\n");
  ASSERT_EQ(pkltest::Run({Program("update-mime-database"), System() + "/mime"}).status, 0);
  const std::string png = MakePNG(48, 48);

  // defaultAfter is the default expected after an add without --force, whether that add was
  // refused or not. A null type means there is nothing to ask gio.
  struct Case {
    const char* what;
    std::vector<std::string> options;
    const char* refusal;  // nullptr: added without --force
    const char* type;     // checked with gio before and after
    const char* defaultAfter;
  };
  // browser-icon appears twice: it is refused with an icon, which would replace the browser's
  // picture, and accepted without one, as no entry file has that name. The pinned type is accepted
  // because its set default outranks a new entry.
  const std::vector<Case> cases = {
      {"a system entry's identifier", {"--id", "browser"}, "browser.desktop", nullptr, nullptr},
      {"an entry in a vendor folder",
       {"--id", "vendor-tool"},
       "vendor/tool.desktop",
       nullptr,
       nullptr},
      {"an icon name another entry uses",
       {"--id", "browser-icon", "--icon", png},
       "browser.desktop",
       nullptr,
       nullptr},
      {"that name without an icon", {"--id", "browser-icon"}, nullptr, nullptr, nullptr},
      {"a scheme the browser handles",
       {"--id", "org.example.web", "--mime-type", "x-scheme-handler/https"},
       "x-scheme-handler/https",
       "x-scheme-handler/https",
       "browser.desktop"},
      {"a type whose parent the browser opens",
       {"--id", "org.example.child", "--mime-type", "text/x-child"},
       "text/x-child",
       "text/x-child",
       "browser.desktop"},
      {"a type whose default is set",
       {"--id", "org.example.pinned", "--mime-type", "text/x-pinned"},
       nullptr,
       "text/x-pinned",
       "viewer.desktop"},
      {"a type nothing opens",
       {"--id", "org.example.new", "--mime-type", "text/x-nobody"},
       nullptr,
       "text/x-nobody",
       "org.example.new.desktop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> options = c.options;
    // This --force is for create, as the cases share Claim.app. It goes into a copy, and the add
    // below is still run without it.
    options.push_back("--force");
    const std::string bundle = Create("Claim.app", options);
    pkltest::Run({"/bin/rm", "-rf", Data()});
    const TreeSnapshot before = Snapshot(m_Scratch.path());
    // Asked once the data folder is gone, so it is the system's own answer, and the one to come
    // back after remove.
    const std::string defaultBefore = c.type ? DefaultFor(c.type, Options()) : "";
    auto expectDefault = [&](const std::string& inExpected) {
      if (c.type) {
        EXPECT_EQ(DefaultFor(c.type, Options()), inExpected) << c.type;
      }
    };
    RunResult added = Pack({"desktop", "add", bundle});
    // Checked before looking at the outcome: a refused add must leave the default alone, and an
    // accepted one may fill it just where nothing opened the type.
    expectDefault(c.defaultAfter ? c.defaultAfter : "");
    if (!c.refusal) {
      EXPECT_EQ(added.status, 0) << added.err;
      EXPECT_EQ(Pack({"desktop", "remove", bundle}).status, 0);
      expectDefault(defaultBefore);
      continue;
    }
    EXPECT_EQ(added.status, 1);
    EXPECT_NE(added.err.find(c.refusal), std::string::npos) << added.err;
    EXPECT_NE(added.err.find("--force"), std::string::npos) << added.err;
    EXPECT_EQ(Differences(before, Snapshot(m_Scratch.path())), "")
        << "a refused add writes nothing";
    // With --force the bundle takes what it asked for, and remove gives it back.
    RunResult forced = Pack({"desktop", "add", "--force", bundle});
    EXPECT_EQ(forced.status, 0) << forced.err;
    // The user's data folder comes before the system's, so a forced entry becomes the default.
    // options[1] is the identifier, giving org.example.web.desktop for the scheme.
    if (c.type) expectDefault(c.options[1] + ".desktop");
    EXPECT_EQ(Pack({"desktop", "remove", bundle}).status, 0);
    expectDefault(defaultBefore);
  }

  // The user's own choice decides before any entry: with the scheme's default set in
  // the user's mimeapps.list, an entry for it changes nothing and is added.
  WriteFile(m_Scratch / "config/mimeapps.list",
            "[Default Applications]\nx-scheme-handler/https=browser.desktop\n");
  const std::string web = Create(
      "Web.app", {"--id", "org.example.web", "--mime-type", "x-scheme-handler/https", "--force"});
  // The same scheme was refused without --force in the loop above. Here it passes, as the default
  // no longer hangs on which entries exist.
  RunResult chosen = Pack({"desktop", "add", web});
  EXPECT_EQ(chosen.status, 0) << chosen.err;
  EXPECT_EQ(DefaultFor("x-scheme-handler/https", Options()), "browser.desktop");
}

// Installed, add has the entry open the bundle through the pkl-open beside pklpack,
// given the link to the bundle; in a build tree, or with no pkl-open, through the link to
// the bundle's launcher as before.
TEST_F(PklpackDesktopTest, InstalledTheEntryOpensThroughTheOpener) {
  const std::string bundle = Create("Hello.app", {"--id", "org.example.hello"});
  const std::string link = Data() + "/veltopkl/bin/org.example.hello";
  // Where the copy of pklpack lies and which files lie around it, relative to the scratch folder.
  struct Layout {
    const char* pklpack;
    std::vector<const char*> beside;
    bool throughOpener;
  };
  // The first two have the launcher under lib/veltopkl, as an installation does, and differ in
  // whether pkl-open is there. The third has both programs beside pklpack, as a build tree does,
  // and there pkl-open must not be used.
  const std::vector<Layout> layouts = {
      {"prefix/bin/pklpack", {"prefix/lib/veltopkl/pkl-launcher", "prefix/bin/pkl-open"}, true},
      {"bare/bin/pklpack", {"bare/lib/veltopkl/pkl-launcher"}, false},
      {"tree/bin/pklpack", {"tree/bin/pkl-launcher", "tree/bin/pkl-open"}, false},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.pklpack);
    const std::string tool = m_Scratch / layout.pklpack;
    MakeDirs(tool.substr(0, tool.rfind('/')));
    // A real copy and not a link, so that the program's own location is the one in the layout. The
    // pieces beside it can be stubs, since the test does not open the bundle.
    WriteFile(tool, ReadFile(BinDir() + "/pklpack"), 0755);
    for (const char* piece : layout.beside) {
      const std::string path = m_Scratch / piece;
      MakeDirs(path.substr(0, path.rfind('/')));
      WriteFile(path, "#!/bin/sh\n", 0755);
    }
    // Run directly, because Pack would not start this copy.
    RunResult added = pkltest::Run({tool, "desktop", "add", bundle}, Options());
    ASSERT_EQ(added.status, 0) << added.err;
    const std::string entry = ReadFile(Entry("org.example.hello"));
    const std::string opener = tool.substr(0, tool.rfind('/')) + "/pkl-open";
    if (layout.throughOpener) {
      // pkl-open takes the bundle as its first argument, so here the link leads to the bundle
      // folder, and TryExec reaches through it to the launcher. In the other layouts the link
      // leads to the launcher itself.
      EXPECT_NE(entry.find("\nExec=" + opener + " \"" + link + "\" %F\n"), std::string::npos)
          << entry;
      EXPECT_NE(entry.find("\nTryExec=" + link + "/Contents/MacOS/Hello\n"), std::string::npos)
          << entry;
      EXPECT_EQ(Readlink(link), bundle);
    } else {
      EXPECT_NE(entry.find("\nExec=\"" + link + "\" %F\n"), std::string::npos) << entry;
      EXPECT_EQ(Readlink(link), bundle + "/Contents/MacOS/Hello");
    }
    if (!Program("desktop-file-validate").empty()) {
      EXPECT_EQ(Validate(Entry("org.example.hello")), "");
    }
    // Removed with the same copy, so the next layout starts without an entry.
    EXPECT_EQ(pkltest::Run({tool, "desktop", "remove", bundle}, Options()).status, 0);
  }
  // A one-file bundle is its own launcher: the link leads to it, and TryExec names the link.
  const std::string oneFile = Create("One", {"--id", "org.example.one", "--one-file"});
  RunOptions options = Options();
  // Names the opener explicitly. The file is the stub the first layout created above, so this part
  // has to come after the loop.
  options.env["PKLPACK_OPENER"] = m_Scratch / "prefix/bin/pkl-open";
  ASSERT_EQ(Pklpack({"desktop", "add", oneFile}, options).status, 0);
  const std::string oneLink = Data() + "/veltopkl/bin/org.example.one";
  EXPECT_EQ(Readlink(oneLink), oneFile);
  EXPECT_NE(ReadFile(Entry("org.example.one")).find("\nTryExec=" + oneLink + "\n"),
            std::string::npos);
  // Has to take the data folder away with it, as the last check of this test expects none.
  EXPECT_EQ(Pklpack({"desktop", "remove", oneFile}, options).status, 0);

  options.env["PKLPACK_OPENER"] = m_Scratch / "missing";
  RunResult missing = Pklpack({"desktop", "add", bundle}, options);
  // A named opener that does not exist is an error. Falling back to the launcher's link would hide
  // the wrong setting.
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("PKLPACK_OPENER"), std::string::npos) << missing.err;
  EXPECT_FALSE(Exists(Data()));
}

// What decides is what the user's desktop can read: as another user, a system entry
// only root may read opens nothing, so its scheme is free to take; its identifier is
// still the system's.
TEST_F(PklpackDesktopTest, AnotherUserTakesWhatTheSystemGivesNoneToIt) {
  const std::optional<uid_t> user = UnprivilegedUser();
  if (!user) GTEST_SKIP() << "no unprivileged account to run as";
  for (const char* tool : {"gio", "update-desktop-database"})
    if (Program(tool).empty()) GTEST_SKIP() << tool << " is not installed";
  const std::string apps = System() + "/applications";
  MakeDirs(apps);
  // Mode 0600 makes the entry unreadable to the other user, while the folder and the file's name
  // can still be seen.
  WriteFile(apps + "/browser.desktop",
            "[Desktop Entry]\nType=Application\nName=Browser\nExec=/bin/true %u\n"
            "MimeType=x-scheme-handler/https;\n",
            0600);
  ASSERT_EQ(pkltest::Run({Program("update-desktop-database"), apps}).status, 0);
  const std::string web =
      Create("Web.app", {"--id", "org.example.web", "--mime-type", "x-scheme-handler/https"});
  const std::string browser = Create("Browser.app", {"--id", "browser"});
  // As root the entry can be read, so the scheme counts as taken. This refused add is the control
  // for the one that succeeds below.
  EXPECT_EQ(Pack({"desktop", "add", web}).status, 1) << "root's desktop opens it with browser";

  // The user cannot create the data folder in a scratch folder owned by root, so it is made here
  // and handed over together with the other folders the commands may write to. The group id of -1
  // leaves the group as it is.
  MakeDirs(Data());
  for (const std::string& own :
       {Data(), m_Scratch / "tmp", m_Scratch / "home", m_Scratch / "config"})
    ASSERT_EQ(chown(own.c_str(), *user, static_cast<gid_t>(-1)), 0);
  RunOptions options = Options();
  options.uid = user;
  // Taken after the change of owner, so that the new owners do not count as a difference.
  const TreeSnapshot before = Snapshot(m_Scratch.path());
  EXPECT_EQ(DefaultFor("x-scheme-handler/https", options), "");
  RunResult added = Pklpack({"desktop", "add", web}, options);
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(DefaultFor("x-scheme-handler/https", options), "org.example.web.desktop");
  // The identifier is judged by the file's presence and not by its contents: an entry of the same
  // name would hide the system's, readable or not. The message gives the full path.
  RunResult shadow = Pklpack({"desktop", "add", browser}, options);
  EXPECT_EQ(shadow.status, 1);
  EXPECT_NE(shadow.err.find(apps + "/browser.desktop"), std::string::npos) << shadow.err;
  RunResult removed = Pklpack({"desktop", "remove", web}, options);
  EXPECT_EQ(removed.status, 0) << removed.err;
  TreeCompare compare;
  compare.folderTimes = false;
  EXPECT_EQ(Differences(before, Snapshot(m_Scratch.path()), compare), "");
}

}  // namespace

// pkl-open --add-to-menu writes exactly what desktop add writes, installed through itself,
// with desktop add's refusals; either remove takes out what either wrote, leaving the data
// folder as it was.
TEST_F(PklpackDesktopTest, PklOpenAddsTheEntryDesktopAddWrites) {
  if (!Exists(BinDir() + "/pkl-open")) GTEST_SKIP() << "pkl-open is not built";
  // text/x-hello is opened by nothing, so both programs can add the entry without --force.
  const std::string bundle =
      Create("Hello.app", {"--id", "org.example.hello", "--icon", MakePNG(300, 300), "--mime-type",
                           "text/x-hello", "--category", "Utility"});
  // Made before the snapshot, so that the installed programs are on both sides of the comparison.
  MakeInstalledPrefix(m_Scratch / "prefix");
  struct Way {
    std::string bin;
    const char* remover;
  };
  // Both programs from the build and from an installation, each with either program doing the
  // removal.
  const std::vector<Way> ways = {{BinDir(), "pklpack"},
                                 {BinDir(), "pkl-open"},
                                 {m_Scratch / "prefix/bin", "pklpack"},
                                 {m_Scratch / "prefix/bin", "pkl-open"}};
  const TreeSnapshot before = Snapshot(m_Scratch.path());
  TreeCompare compare;
  compare.folderTimes = false;
  for (const Way& way : ways) {
    SCOPED_TRACE(way.bin + " " + way.remover);
    RunResult added = pkltest::Run({way.bin + "/pklpack", "desktop", "add", bundle}, Options());
    ASSERT_EQ(added.status, 0) << added.err;
    // desktop add's entry serves as the model. It is removed again so that pkl-open has to write
    // its own from nothing instead of finding one already there.
    const std::string written = ReadFile(Entry("org.example.hello"));
    ASSERT_EQ(pkltest::Run({way.bin + "/pklpack", "desktop", "remove", bundle}, Options()).status,
              0);

    RunResult opened = pkltest::Run({way.bin + "/pkl-open", "--add-to-menu", bundle}, Options());
    ASSERT_EQ(opened.status, 0) << opened.err;
    EXPECT_EQ(opened.out, Entry("org.example.hello") + "\n");
    EXPECT_EQ(ReadFile(Entry("org.example.hello")), written);
    if (!Program("desktop-file-validate").empty()) {
      EXPECT_EQ(Validate(Entry("org.example.hello")), "");
    }
    const bool installed = way.bin != BinDir();
    // Guards the comparison above: two equal entries would prove little if the installed pair did
    // not go through pkl-open. The build tree's entries must not name it.
    EXPECT_EQ(written.find("\nExec=" + way.bin + "/pkl-open ") != std::string::npos, installed)
        << written;

    const std::vector<std::string> remove =
        std::string(way.remover) == "pklpack"
            ? std::vector<std::string>{way.bin + "/pklpack", "desktop", "remove", bundle}
            : std::vector<std::string>{way.bin + "/pkl-open", "--remove-from-menu", bundle};
    RunResult removed = pkltest::Run(remove, Options());
    ASSERT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(removed.out, "removed " + Entry("org.example.hello") + "\n");
    EXPECT_EQ(Differences(before, Snapshot(m_Scratch.path()), compare), "");
  }

  // desktop add's refusals hold: a system entry of that name is not shadowed.
  MakeDirs(System() + "/applications");
  // Added after the loop, since it would have made the adds there fail, and followed by a new
  // snapshot because the system folder has changed.
  WriteFile(System() + "/applications/org.example.hello.desktop",
            "[Desktop Entry]\nType=Application\nName=System\nExec=true\n");
  const TreeSnapshot refusedBefore = Snapshot(m_Scratch.path());
  RunResult refused = pkltest::Run({BinDir() + "/pkl-open", "--add-to-menu", bundle}, Options());
  EXPECT_EQ(refused.status, 1);
  // The refusal is the same as desktop add's, but the message begins with the name of the program
  // the user ran.
  EXPECT_NE(refused.err.find("pkl-open: " + System() +
                             "/applications/org.example.hello.desktop is the system's entry"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(Differences(refusedBefore, Snapshot(m_Scratch.path()), compare), "");
  // The loop removed its entry and the last add was refused, so the user has none of this name.
  // The system's entry does not count as one to remove.
  RunResult none =
      pkltest::Run({BinDir() + "/pkl-open", "--remove-from-menu", "org.example.hello"}, Options());
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("no menu entry"), std::string::npos) << none.err;
  // Wrong usage ends with 2, apart from the 1 of a refusal: the option takes exactly one bundle,
  // neither none nor two.
  EXPECT_EQ(pkltest::Run({BinDir() + "/pkl-open", "--add-to-menu"}, Options()).status, 2);
  EXPECT_EQ(pkltest::Run({BinDir() + "/pkl-open", "--add-to-menu", bundle, "x"}, Options()).status,
            2);
}
