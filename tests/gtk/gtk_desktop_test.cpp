// A menu entry written by pklpack desktop add, opened by a real desktop launcher (GLib's
// gio launch) on a private X server, as a file manager's "Open with" opens it: the
// files given reach the program as arguments after its Param, one each, spaces kept.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/gtk/GtkTestSupport.h"
#include "tests/support/Probe.h"
#include "tests/support/Staging.h"
#include "tests/support/TestSupport.h"

using namespace pkltest;

namespace {

class GtkDesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* tool : {"Xvfb", "gio", "desktop-file-validate"})
      if (FindProgram(tool).empty()) s_Missing = std::string(tool) + " is not installed";
    if (s_Missing.empty()) s_Server = new XvfbServer();
  }
  static void TearDownTestSuite() {
    delete s_Server;
    s_Server = nullptr;
  }
  void SetUp() override {
    if (!s_Missing.empty()) GTEST_SKIP() << s_Missing;
    for (const char* folder : {"tmp", "home", "runtime", "payload", "documents"})
      MakeDirs(m_Scratch / folder);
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
                              "--mime-type", "text/plain", "--progress-pause", "0"},
                             Options());
  ASSERT_EQ(packed.status, 0) << packed.err;
  RunResult added = Pklpack({"desktop", "add", bundle}, Options());
  ASSERT_EQ(added.status, 0) << added.err;
  const std::string entry = m_Scratch / "data/applications/org.example.opener.desktop";
  RunResult valid = pkltest::Run({FindProgram("desktop-file-validate"), entry});
  EXPECT_EQ(valid.status, 0) << valid.out << valid.err;

  const std::string first = m_Scratch / "documents/first file.txt";
  const std::string second = m_Scratch / "documents/second  file.txt";
  WriteFile(first, "one\n");
  WriteFile(second, "two\n");
  RunResult launched =
      pkltest::Run({FindProgram("gio"), "launch", entry, first, second}, Options());
  EXPECT_EQ(launched.status, 0) << launched.err;
  ASSERT_TRUE(WaitForFile(m_Scratch / "record", 60)) << launched.err;
  ProbeRecord record = ReadProbeRecord(m_Scratch / "record");
  EXPECT_EQ(record.args, (std::vector<std::string>{"the param", first, second}));
  EXPECT_EQ(record.bundle, bundle);
}

}  // namespace
