// A menu entry written by pklpack desktop add, opened by real desktop launchers (GLib's
// gio launch, GTK's gtk-launch) on a private X server, as a file manager's "Open with" opens it:
// the files given reach the program as arguments after its Param, one each, spaces kept.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/gtk/GtkTestSupport.h"
#include "tests/support/Probe.h"
#include "tests/support/Staging.h"
#include "tests/support/TestSupport.h"

using namespace pkltest;

namespace {

// Packs bundles with pklpack and checks from outside how they behave on a private X server. One
// server serves the whole suite, while each test has its own scratch folder. Options() ties the
// two together: it points a run's home, data and temporary folders into the scratch folder and its
// display at the server. The first test adds a menu entry for one bundle in several ways and reads
// the record file left behind; the second looks at a window's pixels while the bundle runs. Runs
// share one record path, so a record has to go before the next is awaited.
class GtkDesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // gtk-launch is not required here, as the first test only adds it when found. With several
    // tools missing, the last one checked is the one named.
    for (const char* tool : {"Xvfb", "gio", "desktop-file-validate"})
      if (FindProgram(tool).empty()) s_Missing = std::string(tool) + " is not installed";
    for (const char* tool : {"xdotool", "import"})
      if (FindProgram(tool).empty()) s_Missing = std::string(tool) + " is not installed";
    if (!s_Missing.empty()) return;
    s_Server = new XvfbServer();
    setenv("DISPLAY", s_Server->display().c_str(), 1);  // for xdotool and import
  }
  static void TearDownTestSuite() {
    delete s_Server;
    s_Server = nullptr;
  }
  void SetUp() override {
    // A skip here also keeps the test body from running, so Options() can count on s_Server not
    // being null.
    if (!s_Missing.empty()) GTEST_SKIP() << s_Missing;
    for (const char* folder : {"tmp", "home", "runtime", "payload", "documents"})
      MakeDirs(m_Scratch / folder);
    // The XDG base directory rules want the runtime folder open to its owner alone, whatever the
    // umask left.
    chmod((m_Scratch / "runtime").c_str(), 0700);
    WriteProbe(m_Scratch / "payload/run.sh");
  }

  RunOptions Options() const {
    RunOptions options;
    options.env["TMPDIR"] = m_Scratch / "tmp";
    options.env["HOME"] = m_Scratch / "home";
    options.env["XDG_RUNTIME_DIR"] = m_Scratch / "runtime";
    options.env["XDG_DATA_HOME"] = m_Scratch / "data";
    options.env["DISPLAY"] = s_Server->display();
    options.env["NO_AT_BRIDGE"] = "1";
    options.env["WAYLAND_DISPLAY"] = std::nullopt;
    options.env["PKL_UI"] = std::nullopt;
    options.env["PROBE_OUT"] = m_Scratch / "record";
    return options;
  }

  static XvfbServer* s_Server;
  // Empty means the tests can run.
  static std::string s_Missing;
  TempDir m_Scratch;
};
XvfbServer* GtkDesktopTest::s_Server = nullptr;
std::string GtkDesktopTest::s_Missing;

TEST_F(GtkDesktopTest, TheEntryOpensTheBundleWithTheFilesGiven) {
  // A bundle whose path a desktop launcher would stumble over if Exec named it.
  const std::string bundle = m_Scratch / "Open 100% \"quoted\" $HOME ünï.app";
  RunResult packed = Pklpack({"create", bundle, "--data", m_Scratch / "payload", "--exec",
                              "$Data$/run.sh", "--param", "the param", "--id", "org.example.opener",
                              "--mime-type", "text/x-pkltest-notes", "--progress-pause", "0"},
                             Options());
  ASSERT_EQ(packed.status, 0) << packed.err;
  // An installed opener, here a stand-in that records what it was given.
  const std::string opener = m_Scratch / "bin/stand-in opener";
  MakeDirs(m_Scratch / "bin");
  // The script prints its own path, then each argument on a line. It writes to a .part file and
  // renames it, so whoever waits for the record never reads half of it.
  WriteFile(opener,
            "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$PROBE_OUT.part\"\n"
            "mv \"$PROBE_OUT.part\" \"$PROBE_OUT\"\n",
            0755);
  const std::string entry = m_Scratch / "data/applications/org.example.opener.desktop";
  const std::string link = m_Scratch / "data/veltopkl/bin/org.example.opener";
  const std::string first = m_Scratch / "documents/first file.txt";
  // The double space would be lost if a launcher split and rejoined the arguments.
  const std::string second = m_Scratch / "documents/second  file.txt";
  WriteFile(first, "one\n");
  WriteFile(second, "two\n");

  // The bundle's own launcher; a stand-in opener; the built pkl-open, when there is one.
  struct Way {
    const char* what;
    std::optional<std::string> opener;
  };
  std::vector<Way> ways = {{"through the bundle's launcher", std::nullopt},
                           {"through a stand-in opener", opener}};
  if (access((BinDir() + "/pkl-open").c_str(), X_OK) == 0)
    ways.push_back({"through pkl-open", BinDir() + "/pkl-open"});
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    const bool throughOpener = way.opener.has_value();
    RunOptions options = Options();
    // Only desktop add gets this variable. The launchers below run with plain Options(), so the
    // opener has to come from the written entry.
    if (way.opener) options.env["PKLPACK_OPENER"] = *way.opener;
    // Each round adds the same identifier over the entry and link of the round before.
    RunResult added = Pklpack({"desktop", "add", bundle}, options);
    ASSERT_EQ(added.status, 0) << added.err;
    RunResult valid = pkltest::Run({FindProgram("desktop-file-validate"), entry});
    EXPECT_EQ(valid.status, 0) << valid.out << valid.err;
    // The link leads to the bundle itself when an opener is used, and otherwise to the launcher
    // inside it. A dangling link gives null, which is compared as an empty string.
    char* real = realpath(link.c_str(), nullptr);
    EXPECT_EQ(real ? std::string(real) : "",
              throughOpener ? bundle : bundle + "/Contents/MacOS/Open 100% \"quoted\" $HOME ünï");
    std::free(real);

    // GLib's launcher, given the entry; GTK's, given the identifier (when installed).
    std::vector<std::vector<std::string>> launchers = {
        {FindProgram("gio"), "launch", entry, first, second}};
    if (!FindProgram("gtk-launch").empty())
      launchers.push_back({FindProgram("gtk-launch"), "org.example.opener", first, second});
    for (const std::vector<std::string>& launcher : launchers) {
      SCOPED_TRACE(launcher[0]);
      RunResult launched = pkltest::Run(launcher, Options());
      EXPECT_EQ(launched.status, 0) << launched.err;
      ASSERT_TRUE(WaitForFile(m_Scratch / "record", 60)) << launched.err;
      if (way.opener == opener) {
        EXPECT_EQ(ReadFile(m_Scratch / "record"),
                  opener + "\n" + link + "\n" + first + "\n" + second + "\n");
      } else {
        ProbeRecord record = ReadProbeRecord(m_Scratch / "record");
        EXPECT_EQ(record.args, (std::vector<std::string>{"the param", first, second}));
        EXPECT_EQ(record.bundle, bundle);  // the real path, not the link's
      }
      // A record left here would satisfy the next launcher's wait at once.
      unlink((m_Scratch / "record").c_str());
    }
  }
}

// The progress window shows the bundle's icon at the start of its title bar, and none
// without one (the long pause keeps the window there to be looked at).
TEST_F(GtkDesktopTest, TheProgressWindowShowsTheBundlesIcon) {
  GdkPixbuf* red = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 64, 64);
  // The colour is 0xRRGGBBAA, so this is pure red.
  gdk_pixbuf_fill(red, 0xff0000ff);
  ASSERT_TRUE(gdk_pixbuf_save(red, (m_Scratch / "red.png").c_str(), "png", nullptr, nullptr));
  g_object_unref(red);
  for (bool icon : {true, false}) {
    SCOPED_TRACE(icon ? "with an icon" : "without");
    const std::string name = icon ? "Red" : "Plain";
    const std::string bundle = m_Scratch / (name + ".app");
    std::vector<std::string> create = {
        "create", bundle,          "--data",           m_Scratch / "payload",
        "--exec", "$Data$/run.sh", "--progress-pause", "5"};
    if (icon) create.insert(create.end(), {"--icon", m_Scratch / "red.png"});
    RunResult packed = Pklpack(create, Options());
    ASSERT_EQ(packed.status, 0) << packed.err;
    RunOptions options = Options();
    // The window is found by its exact English title, and LC_ALL would override LANG.
    options.env["LANG"] = "en_US.UTF-8";
    options.env["LC_ALL"] = std::nullopt;
    // Run returns only when the program has ended, so it needs its own thread while the window is
    // inspected.
    auto run = std::async(std::launch::async, [bundle, name, options] {
      return pkltest::Run({bundle + "/" + name}, options);
    });
    const std::string title = "Extracting files… — " + name;
    std::optional<std::string> window = WaitForWindow(title, 60);
    int redPixels = -1;
    if (window) {
      Capture capture = CaptureWindow(*window);
      redPixels = 0;
      // Three bytes make a pixel. Writing i + 2 < size avoids the unsigned wrap that size - 2
      // would give on an empty capture.
      for (std::size_t i = 0; i + 2 < capture.rgb.size(); i += 3)
        if (capture.rgb[i] > 220 && capture.rgb[i + 1] < 40 && capture.rgb[i + 2] < 40) ++redPixels;
    }
    // Collected before the window is asserted, so that a failure can show the launcher's error
    // output.
    RunResult result = run.get();
    ASSERT_TRUE(window) << result.err;
    EXPECT_EQ(result.status, 0) << result.err;
    // A 24 by 24 icon has 576 pixels; asking for 400 leaves room for blended edges.
    if (icon)
      EXPECT_GE(redPixels, 400) << "the 24-pixel icon is not in the window";
    else
      EXPECT_EQ(redPixels, 0);
    unlink((m_Scratch / "record").c_str());
  }
}

}  // namespace
