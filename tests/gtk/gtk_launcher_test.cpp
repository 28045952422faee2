// The launcher with its window module on a private X server: bundles made with
// pklpack, opened as a user opens them, their windows looked at with xdotool. The
// payload program itself checks that the progress window is gone when it starts.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/gtk/GtkTestSupport.h"
#include "tests/support/LaunchScene.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/Staging.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TreeSnapshot.h"

using namespace pkltest;

namespace {

class XvfbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xdotool", "xprop", "import"}) {
      if (FindProgram(tool).empty()) {
        s_Missing = std::string(tool) + " is not installed";
        return;
      }
    }
    m_Server = std::make_unique<XvfbServer>();
    s_Display = m_Server->display();
    setenv("DISPLAY", s_Display.c_str(), 1);  // for xdotool and import
  }
  void TearDown() override { m_Server.reset(); }
  static std::string s_Display;
  static std::string s_Missing;  // why the window tests cannot run, if they cannot

 private:
  std::unique_ptr<XvfbServer> m_Server;
};
std::string XvfbEnvironment::s_Display;
std::string XvfbEnvironment::s_Missing;
[[maybe_unused]] auto* const g_Environment =
    ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

// Writes "gone" or "present" to $CHECK_OUT: whether a window named $CHECK_TITLE is on
// the display when the program starts.
constexpr const char* kCheckScript = R"check(#!/bin/sh
if "$XDOTOOL" search --name "^$CHECK_TITLE\$" >/dev/null 2>&1; then r=present; else r=gone; fi
echo "$r" > "$CHECK_OUT.part" && mv "$CHECK_OUT.part" "$CHECK_OUT"
)check";

struct Language {
  const char* lang;
  const char* extracting;   // PKL_FILE_EXTRACT
  const char* tempFailure;  // PKL_TEMPFOLDERCREATEFAILURE
};
const Language kEnglish = {"en_US.UTF-8", "Extracting files…",
                           "The temporary folder for this application could not be created."};
const Language kJapanese = {"ja_JP.UTF-8", "ファイルを展開しています…",
                            "このアプリケーションの一時フォルダを作成できませんでした。"};

class GtkLauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XvfbEnvironment::s_Missing.empty()) GTEST_SKIP() << XvfbEnvironment::s_Missing;
    if (!Exists(BinDir() + "/pkl-launcher") || !Exists(BinDir() + "/pklpack"))
      GTEST_SKIP() << "the launcher or pklpack is not built";
    for (const char* folder : {"payload", "records"}) MakeDirs(m_Scratch / folder);
    WriteFile(m_Scratch / "payload/check.sh", kCheckScript, 0755);
  }

  std::string MakeBundle(const std::string& inName, const std::vector<std::string>& inMore = {}) {
    std::vector<std::string> arguments = {"--data", m_Scratch / "payload", "--exec",
                                          "$Data$/check.sh"};
    arguments.insert(arguments.end(), inMore.begin(), inMore.end());
    std::string bundle = m_Scratch.Pack(inName, arguments);
    EXPECT_TRUE(Exists(bundle + "/Contents/PlugIns/pklgtk.so"));
    return bundle;
  }

  // A user's launch on the test display, with windows as the default allows; the
  // program records whether the window titled inTitle is still there.
  RunOptions Options(const Language& inLanguage, const std::string& inRecord,
                     const std::string& inTitle = "") const {
    RunOptions options = m_Scratch.Options();
    options.env["DISPLAY"] = XvfbEnvironment::s_Display;
    options.env["NO_AT_BRIDGE"] = "1";  // no accessibility bus on a test server
    options.env["WAYLAND_DISPLAY"] = std::nullopt;
    options.env["PKL_UI"] = std::nullopt;
    options.env["PKL_WINDOW_MODULE"] = std::nullopt;
    options.env["LC_ALL"] = std::nullopt;
    options.env["LC_MESSAGES"] = std::nullopt;
    options.env["LANG"] = inLanguage.lang;
    options.env["XDOTOOL"] = FindProgram("xdotool");
    options.env["CHECK_TITLE"] = inTitle.empty() ? std::string(inLanguage.extracting) : inTitle;
    options.env["CHECK_OUT"] = inRecord;
    options.timeoutSeconds = 120;
    return options;
  }

  // A 48-pixel PNG in the bundle's resources, named by CFBundleIconFile.
  static void AddIcon(const std::string& inBundle) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 48, 48);
    gdk_pixbuf_fill(pixbuf, 0x2080e0ff);
    std::string path = inBundle + "/Contents/Resources/Tool.png";
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr));
    g_object_unref(pixbuf);
    std::string plist = ReadFile(inBundle + "/Contents/Info.plist");
    std::size_t end = plist.rfind("</dict>");
    ASSERT_NE(end, std::string::npos);
    plist.insert(end, "<key>CFBundleIconFile</key><string>Tool.png</string>\n");
    WriteFile(inBundle + "/Contents/Info.plist", plist);
  }

  static std::string Opener(const std::string& inBundle) { return LaunchScene::Opener(inBundle); }

  // Starts the bundle; the result comes when it has ended.
  static std::future<RunResult> Start(const std::string& inBundle, const RunOptions& inOptions) {
    return std::async(std::launch::async, [argv = std::vector<std::string>{Opener(inBundle)},
                                           inOptions] { return pkltest::Run(argv, inOptions); });
  }

  LaunchScene m_Scratch;
};

// In both forms of a bundle: a one-file bundle loads its window module from memory.
TEST_F(GtkLauncherTest, ProgressWindowShowsTheLocalisedTitleAndIsGoneBeforeTheProgramStarts) {
  std::string bundle = MakeBundle("Progress");
  for (BundleForm form : {BundleForm::folder, BundleForm::oneFile})
    for (const Language& language : {kEnglish, kJapanese}) {
      SCOPED_TRACE(FormName(form) + " " + language.lang);
      std::string record = m_Scratch / ("records/" + FormName(form) + language.lang);
      // The application's name beside the text.
      const std::string title = std::string(language.extracting) + " — Progress";
      auto run = Start(m_Scratch.InForm(bundle, form), Options(language, record, title));
      std::optional<std::string> window = WaitForWindow(title, 60);
      RunResult result = run.get();
      EXPECT_TRUE(window) << "no window named " << title;
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(result.err, "");
      ASSERT_TRUE(Exists(record)) << result.err;
      EXPECT_EQ(ReadFile(record), "gone\n");
    }
}

// The windows belong to the bundle: the X class is its identifier (what a desktop
// entry's StartupWMClass names), the title carries its name, and its icon is theirs
// when it has one.
TEST_F(GtkLauncherTest, TheProgressWindowCarriesTheBundlesIdentifierNameAndIcon) {
  struct Case {
    const char* name;
    bool icon;
  };
  for (const Case& c : {Case{"WithIcon", true}, Case{"WithoutIcon", false}}) {
    const std::string identifier = std::string("org.example.") + c.name;
    std::string bundle = MakeBundle(std::string("Tool ") + c.name, {"--id", identifier});
    if (c.icon) AddIcon(bundle);
    for (BundleForm form : {BundleForm::folder, BundleForm::oneFile}) {
      SCOPED_TRACE(std::string(c.name) + " " + FormName(form));
      const std::string title = std::string(kEnglish.extracting) + " — Tool " + c.name;
      auto run = Start(m_Scratch.InForm(bundle, form),
                       Options(kEnglish, m_Scratch / "records/owner", title));
      std::optional<std::string> window = WaitForWindow(title, 60);
      std::string windowClass, name, icon;
      if (window) {
        windowClass = WindowProperty(*window, "WM_CLASS");
        name = WindowProperty(*window, "_NET_WM_NAME");
        icon = WindowProperty(*window, "_NET_WM_ICON");
      }
      RunResult result = run.get();
      ASSERT_TRUE(window) << "no window named " << title << "\n" << result.err;
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(windowClass, "WM_CLASS(STRING) = \"" + identifier + "\", \"" + identifier + "\"");
      EXPECT_EQ(name, "_NET_WM_NAME(UTF8_STRING) = \"" + title + "\"");
      if (c.icon)
        EXPECT_NE(icon.find("Icon (48 x 48)"), std::string::npos) << icon.substr(0, 200);
      else
        EXPECT_EQ(icon, "_NET_WM_ICON:  not found.");
    }
  }
}

TEST_F(GtkLauncherTest, CriticalAlertWhenNoTemporaryPlaceIsUsableEndsWith73OnAKeyPress) {
  std::string bundle = MakeBundle("Alert");
  // The user's folder in the temporary directory is a link, and neither the runtime
  // folder nor the home folder is there to fall back on.
  MakeDirs(m_Scratch / "linktmp");
  MakeDirs(m_Scratch / "elsewhere");
  ASSERT_EQ(symlink((m_Scratch / "elsewhere").c_str(),
                    (m_Scratch / ("linktmp/pkl-" + std::to_string(getuid()))).c_str()),
            0);
  for (const Language& language : {kEnglish, kJapanese}) {
    SCOPED_TRACE(language.lang);
    RunOptions options = Options(language, m_Scratch / "records/alert");
    options.env["TMPDIR"] = m_Scratch / "linktmp";
    options.env["XDG_RUNTIME_DIR"] = std::nullopt;
    options.env["HOME"] = m_Scratch / "no-such-home";
    auto run = Start(bundle, options);
    std::optional<std::string> alert = WaitForWindow("Alert", 60);
    EXPECT_TRUE(alert) << "no alert on the screen";
    if (alert) PressKey("Return");
    RunResult result = run.get();
    EXPECT_EQ(result.status, 73) << result.err;
    EXPECT_NE(result.err.find("cannot make the working folder"), std::string::npos) << result.err;
    EXPECT_TRUE(WaitForNoWindow("Alert", 5));
    EXPECT_FALSE(Exists(m_Scratch / "records/alert"));
    EXPECT_TRUE(ListTree(m_Scratch / "elsewhere").empty());
  }
}

TEST_F(GtkLauncherTest, UnpackAndStartFailuresShowTheSameAlert) {
  struct Case {
    const char* name;
    const char* exec;
    bool damage;  // the payload archive
    int status;
    const char* report;
  };
  WriteFile(m_Scratch / "payload/notes.txt", "not a program\n", 0644);
  const std::vector<Case> cases = {
      {"Damaged", "$Data$/check.sh", true, 74, "cannot unpack the payload archive"},
      {"NotAProgram", "$Data$/notes.txt", false, 126, "cannot start"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bundle = m_Scratch / (std::string("bundles/") + c.name + ".app");
    RunResult packed =
        Pklpack({"create", bundle, "--data", m_Scratch / "payload", "--exec", c.exec});
    ASSERT_EQ(packed.status, 0) << packed.err;
    if (c.damage) {
      std::string garbage;
      for (int i = 0; i < 20000; ++i) garbage += static_cast<char>((i * 7919) % 251);
      WriteFile(bundle + "/Contents/Resources/Data.datx", garbage);
    }
    auto run = Start(bundle, Options(kEnglish, m_Scratch / "records/failure"));
    std::optional<std::string> alert = WaitForWindow(c.name, 60);
    EXPECT_TRUE(alert) << "no alert on the screen";
    if (alert) PressKey("Return");
    RunResult result = run.get();
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_NE(result.err.find(c.report), std::string::npos) << result.err;
    EXPECT_FALSE(Exists(m_Scratch / "records/failure"));
  }
}

// Where windows were asked for or possible but cannot be had, the launcher says why
// in one line and goes on with the console form.
TEST_F(GtkLauncherTest, WithoutDisplayOrUsableModuleTheConsoleServes) {
  std::string bundle = MakeBundle("Console");
  std::string garbage = m_Scratch / "garbage.so";
  WriteFile(garbage, "this is not a shared object\n", 0755);
  struct Case {
    const char* name;
    std::map<std::string, std::optional<std::string>> env;
    const char* notice;  // part of the one line on standard error
  };
  const std::vector<Case> cases = {
      {"GtkForcedWithoutDisplay",
       {{"PKL_UI", "gtk"}, {"DISPLAY", std::nullopt}},
       "PKL_UI=gtk but no display"},
      {"ModuleIsNotALibrary", {{"PKL_WINDOW_MODULE", garbage}}, "garbage.so"},
      {"ModuleMissing", {{"PKL_WINDOW_MODULE", m_Scratch / "no-such.so"}}, "no-such.so"},
      {"ModuleWithoutEntryPoint", {{"PKL_WINDOW_MODULE", "libm.so.6"}}, "PKLWindowModuleTable"},
      {"ModuleOfAnotherVersion",
       {{"PKL_WINDOW_MODULE", LibDir() + "/pkltest_window_wrong_version.so"}},
       "window module version"},
      {"DisplayCannotBeOpened", {{"DISPLAY", ":65000"}}, "display could not be opened"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string record = m_Scratch / (std::string("records/") + c.name);
    RunOptions options = Options(kEnglish, record);
    for (const auto& [key, value] : c.env) options.env[key] = value;
    RunResult result = pkltest::Run({Opener(bundle)}, options);
    EXPECT_EQ(result.status, 0) << result.err;
    ASSERT_FALSE(result.err.empty());
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "more than one line:\n"
                                                            << result.err;
    EXPECT_NE(result.err.find(c.notice), std::string::npos) << result.err;
    EXPECT_TRUE(Exists(record)) << "the program did not run";
  }
}

// A program that ends at once in the way its first argument after Param says, after two
// lines on its error stream; "missing" starts a program whose library is not there.
constexpr const char* kFailingScript = R"fail(#!/bin/sh
echo "first line" >&2
echo "second	line" >&2
case "$2" in
  status) exit 1 ;;
  missing) exec "$(dirname "$0")/needs-library" ;;
  segv) kill -SEGV $$ ;;
  later) sleep 6; exit 1 ;;
esac
exit 0
)fail";

class FailureAlertTest : public GtkLauncherTest {
 protected:
  void SetUp() override {
    GtkLauncherTest::SetUp();
    if (IsSkipped()) return;
    WriteFile(m_Scratch / "payload/fail.sh", kFailingScript, 0755);
    WriteFile(m_Scratch / "payload/needs-library", ReadFile(LibDir() + "/needs-library"), 0755);
  }
  std::string Bundle(const std::string& inName, const std::vector<std::string>& inMore = {}) {
    std::vector<std::string> arguments = {
        "--data", m_Scratch / "payload", "--exec", "$Data$/fail.sh", "--param", "-"};
    arguments.insert(arguments.end(), inMore.begin(), inMore.end());
    return m_Scratch.Pack(inName, arguments);
  }
  // The launch with the window module that writes its alerts to a file.
  RunOptions Recorded() const {
    RunOptions options = Options(kEnglish, m_Scratch / "records/unused");
    options.env["PKL_WINDOW_MODULE"] = LibDir() + "/pkltest_window_works.so";
    options.env["PKLTEST_ALERT_LOG"] = m_Scratch / "alerts";
    return options;
  }
  std::string Alerts() const {
    const std::string log = m_Scratch / "alerts";
    std::string alerts = Exists(log) ? ReadFile(log) : "";
    unlink(log.c_str());
    return alerts;
  }
};

// The alert names the application and how its program ended, with its last lines; the
// status stays the program's and its error stream reaches the launcher's unchanged.
TEST_F(FailureAlertTest, AProgramThatFailsAtOnceIsToldWithItsLastErrorLines) {
  const std::string bundle = Bundle("Fails");
  const std::string quiet = Bundle("Quiet", {"--no-failure-alert"});
  const std::string lines = "first line\nsecond\tline\n";
  struct Case {
    const char* mode;
    const std::string* bundle;
    int status;
    const char* alert;  // the alert's second line's beginning; null: no alert
  };
  const std::vector<Case> cases = {
      {"status", &bundle, 1, "Its program ended right after it started, with exit status 1: "},
      {"missing", &bundle, 127, "Its program ended right after it started, with exit status 127"},
      {"segv", &bundle, 128 + SIGSEGV, "Its program was ended by signal 11 (SIGSEGV)"},
      {"ok", &bundle, 0, nullptr},
      {"later", &bundle, 1, nullptr},
      {"status", &quiet, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + *c.bundle);
    RunResult result = pkltest::Run({Opener(*c.bundle), c.mode}, Recorded());
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_EQ(result.err.substr(0, lines.size()), lines);
    const std::string alerts = Alerts();
    if (!c.alert) {
      EXPECT_EQ(alerts, "");
      continue;
    }
    EXPECT_EQ(alerts.substr(0, alerts.find('\n')), "Fails quit unexpectedly.");
    EXPECT_NE(alerts.find(std::string("\n") + c.alert), std::string::npos) << alerts;
    // Shown as the launcher shows what it did not write: the tab as "\t".
    EXPECT_NE(alerts.find("\n\nThe last lines it wrote to its error stream:\nfirst line\n"
                          "second\\tline\n"),
              std::string::npos)
        << alerts;
    if (std::string(c.mode) == "missing") {
      EXPECT_NE(result.err.find("libpkltest_needed.so"), std::string::npos) << result.err;
      EXPECT_NE(alerts.find("libpkltest_needed.so"), std::string::npos) << alerts;
    }
    EXPECT_EQ(alerts.find("--\n"), alerts.size() - 3) << "more than one alert:\n" << alerts;
  }
}

// Someone reads the error stream on a terminal: it stays the program's, and no alert.
TEST_F(FailureAlertTest, NoneWhenTheErrorStreamIsATerminal) {
  const std::string bundle = Bundle("Fails");
  PseudoTerminal terminal;
  if (!terminal.ok()) GTEST_SKIP() << "no pseudo-terminal";
  RunOptions options = Recorded();
  options.terminal = terminal.device();
  Background launcher({Opener(bundle), "status"}, options, "");
  const std::string output = terminal.ReadToEnd();
  RunResult result = launcher.Finish(60);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(output.find("second\tline"), std::string::npos) << output;
  EXPECT_EQ(Alerts(), "");
}

// The GTK alert on the display, one for each way of failing; a key press ends it, and
// the launcher then ends as its program did.
TEST_F(FailureAlertTest, TheAlertShowsOnTheDisplayAndTheStatusStaysThePrograms) {
  const std::string bundle = Bundle("Fails");
  struct Case {
    const char* mode;
    int status;
  };
  for (const Case& c : {Case{"status", 1}, Case{"missing", 127}, Case{"segv", 128 + SIGSEGV}}) {
    SCOPED_TRACE(c.mode);
    RunOptions options = Options(kEnglish, m_Scratch / "records/unused");
    auto run = std::async(std::launch::async, [&] {
      return pkltest::Run({Opener(bundle), c.mode}, options);
    });
    std::optional<std::string> alert = WaitForWindow("Fails", 60);
    EXPECT_TRUE(alert) << "no alert on the screen";
    if (alert) PressKey("Return");
    RunResult result = run.get();
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_TRUE(WaitForNoWindow("Fails", 5));
  }
}

// A bundle made with --offer-menu-entry asks once, on its first launch with a display,
// whether to add it to the applications menu; the program starts whatever the answer.
class MenuOfferTest : public GtkLauncherTest {
 protected:
  void SetUp() override {
    GtkLauncherTest::SetUp();
    if (IsSkipped()) return;
    m_Bundle = MakeBundle("Offer", {"--id", kId, "--offer-menu-entry"});
    // The data folder holds another application's entry, which stays as it is.
    MakeDirs(Data() + "/applications");
    WriteFile(Data() + "/applications/other.desktop",
              "[Desktop Entry]\nType=Application\nName=Other\nExec=other\n");
  }
  static constexpr const char* kId = "org.example.offer";
  std::string Data() const { return m_Scratch / "data"; }
  std::string Entry() const { return Data() + "/applications/" + kId + ".desktop"; }
  std::string Answer() const {
    return m_Scratch.Home() + "/.local/state/veltopkl/menu-offers/" + kId;
  }
  std::string Record() const { return m_Scratch / "records/started"; }
  RunOptions Options(const Language& inLanguage = kEnglish) const {
    RunOptions options = GtkLauncherTest::Options(inLanguage, Record(), "no such window");
    options.env["XDG_DATA_HOME"] = Data();
    options.env["XDG_CONFIG_HOME"] = m_Scratch / "config";
    options.env["XDG_STATE_HOME"] = std::nullopt;
    return options;
  }
  // A launch whose window module writes what it is asked to a log and answers nothing.
  std::string AskedWhenStartedAs(const std::string& inProgram) {
    RunOptions options = Options();
    options.env["PKL_WINDOW_MODULE"] = LibDir() + "/pkltest_window_works.so";
    options.env["PKLTEST_ALERT_LOG"] = m_Scratch / "asked";
    unlink((m_Scratch / "asked").c_str());
    RunResult result = pkltest::Run({inProgram}, options);
    EXPECT_EQ(result.status, 0) << result.err;
    return Exists(m_Scratch / "asked") ? ReadFile(m_Scratch / "asked") : "";
  }
  std::string m_Bundle;
};

TEST_F(MenuOfferTest, EachAnswerOnceAndTheProgramStartsWhateverItIs) {
  const std::string validator = FindProgram("desktop-file-validate");
  const TreeSnapshot before = Snapshot(Data());
  struct Case {
    const char* keys;  // pressed on the question, whose focus is on "Add to menu"
    const char* kept;  // the answer kept; null: none
    bool entry;        // an entry is written
  };
  const std::vector<Case> cases = {
      {"Return", "added\n", true},
      {"Left Return", nullptr, false},         // Not now
      {"Left Left Return", "never\n", false},  // Never for this application
      {"Escape", nullptr, false},              // closed: as Not now
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    pkltest::Run({"/bin/rm", "-rf", m_Scratch.Home() + "/.local", Record()});
    auto run = Start(m_Bundle, Options());
    std::optional<std::string> question = WaitForWindow("Offer", 60);
    EXPECT_TRUE(question) << "no question on the screen";
    if (question) {
      std::istringstream keys(c.keys);
      for (std::string key; keys >> key;) PressKey(key);
    }
    RunResult result = run.get();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(Exists(Record())) << "the program did not start";
    EXPECT_TRUE(WaitForNoWindow("Offer", 5));
    EXPECT_EQ(Exists(Answer()) ? ReadFile(Answer()) : "", c.kept ? c.kept : "");
    if (c.kept) {
      EXPECT_EQ(ModeOf(m_Scratch.Home() + "/.local/state") & 07777, 0700u);
      EXPECT_EQ(ModeOf(m_Scratch.Home() + "/.local/state/veltopkl") & 07777, 0700u);
    }
    EXPECT_EQ(Exists(Entry()), c.entry);
    // Asked again only after "Not now".
    const std::string asked = AskedWhenStartedAs(Opener(m_Bundle));
    EXPECT_EQ(asked.empty(), c.kept != nullptr) << asked;
    if (!c.entry) continue;

    // The entry is the one desktop add writes, and desktop remove takes it out.
    if (!validator.empty()) {
      RunResult valid = pkltest::Run({validator, "--no-hints", Entry()});
      EXPECT_EQ(valid.status, 0) << valid.out << valid.err;
    }
    const std::string written = ReadFile(Entry());
    RunResult removed = Pklpack({"desktop", "remove", m_Bundle}, Options());
    ASSERT_EQ(removed.status, 0) << removed.err;
    TreeCompare compare;
    compare.folderTimes = false;
    EXPECT_EQ(Differences(before, Snapshot(Data()), compare), "");
    ASSERT_EQ(Pklpack({"desktop", "add", m_Bundle}, Options()).status, 0);
    EXPECT_EQ(ReadFile(Entry()), written);

    // Started from its entry (the link its Exec names), the bundle does not ask, even
    // when the entry itself is gone and no answer is kept.
    unlink(Entry().c_str());
    unlink(Answer().c_str());
    EXPECT_EQ(AskedWhenStartedAs(Data() + "/veltopkl/bin/" + kId), "");
    EXPECT_NE(AskedWhenStartedAs(Opener(m_Bundle)), "");
    ASSERT_EQ(Pklpack({"desktop", "add", m_Bundle}, Options()).status, 0);
    ASSERT_EQ(Pklpack({"desktop", "remove", m_Bundle}, Options()).status, 0);
  }
}

// The question's texts in the user's language; without a display nothing is asked.
TEST_F(MenuOfferTest, TheQuestionInEnglishAndJapaneseAndNoneOnTheConsole) {
  struct Case {
    const Language* language;
    const char* texts;
  };
  const std::vector<Case> cases = {
      {&kEnglish,
       "Add Offer to the applications menu?\nOffer can then be started from the menu like the "
       "other applications. It starts now whatever you choose.\n[Never for this "
       "application]\n[Not now]\n[Add to menu]\n--\n"},
      {&kJapanese,
       "Offer をアプリケーションメニューに追加しますか？\n追加すると、Offer "
       "をほかのアプリケーションと同じようにメニューから起動できます。どれを選んでも、このまま起動"
       "しま"
       "す。\n[このアプリケーションでは今後しない]\n[今はしない]\n[メニューに追加]\n--\n"},
  };
  for (const Case& c : cases) {
    RunOptions options = Options(*c.language);
    options.env["PKL_WINDOW_MODULE"] = LibDir() + "/pkltest_window_works.so";
    options.env["PKLTEST_ALERT_LOG"] = m_Scratch / "asked";
    unlink((m_Scratch / "asked").c_str());
    EXPECT_EQ(pkltest::Run({Opener(m_Bundle)}, options).status, 0);
    EXPECT_EQ(ReadFile(m_Scratch / "asked"), c.texts);
  }
  RunOptions console = Options();
  console.env["PKL_UI"] = "console";
  RunResult result = pkltest::Run({Opener(m_Bundle)}, console);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_FALSE(Exists(m_Scratch.Home() + "/.local/state"));
  EXPECT_FALSE(Exists(Entry()));
}

// Where PATH finds an installed pkl-open, the entry "Add to menu" writes opens the bundle
// through it, exactly as the installed pklpack's desktop add writes it.
TEST_F(MenuOfferTest, AddWritesWhatTheInstalledDesktopAddWrites) {
  MakeInstalledPrefix(m_Scratch / "prefix");
  RunOptions options = Options();
  options.env["PATH"] = m_Scratch / "prefix/bin" + ":" + std::getenv("PATH");
  ASSERT_EQ(
      pkltest::Run({m_Scratch / "prefix/bin/pklpack", "desktop", "add", m_Bundle}, options).status,
      0);
  const std::string written = ReadFile(Entry());
  EXPECT_NE(written.find("\nExec=" + m_Scratch / "prefix/bin/pkl-open "), std::string::npos)
      << written;
  ASSERT_EQ(Pklpack({"desktop", "remove", m_Bundle}, options).status, 0);

  options.env["PKL_WINDOW_MODULE"] = LibDir() + "/pkltest_window_works.so";
  options.env["PKLTEST_QUESTION_ANSWER"] = "2";  // Add to menu
  RunResult added = pkltest::Run({Opener(m_Bundle)}, options);
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_TRUE(Exists(Record()));
  EXPECT_EQ(ReadFile(Entry()), written);
  EXPECT_EQ(ReadFile(Answer()), "added\n");
}

}  // namespace
