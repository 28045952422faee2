// The one bundle model as its users see it: pklpack info and the launcher read every
// Info.plist alike, the opener works as a copy of the launcher as well as a link, and
// hostile files in place of a bundle's texts (a fifo, a link to /dev/zero, a huge file)
// neither hang nor grow the reader.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <thread>

#include "PKLStandard/Common/CShownText.h"
#include "tests/support/LaunchScene.h"
#include "tests/support/Staging.h"
#include "tests/support/TestSupport.h"

using namespace pkltest;

namespace {

// Waits for $RELEASE to appear, after saying it runs by making $STARTED.
const char* kWaiter =
    "#!/bin/sh\n"
    ": > \"$STARTED\"\n"
    "while [ ! -e \"$RELEASE\" ]; do sleep 0.02; done\n"
    "exit 0\n";

std::string Plist(const std::string& inEntries, const std::string& inPrologue = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + inPrologue +
         "<plist version=\"1.0\">\n<dict>\n" + inEntries + "</dict>\n</plist>\n";
}

std::string EscapeXML(const std::string& inText) {
  std::string out;
  for (char c : inText) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

class BundleModel : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeDirs(m_Dir / "payload");
    WriteFile(m_Dir / "payload/wait", kWaiter, 0755);
    RunResult made = Pklpack(
        {"create", m_Dir / "Base.app", "--data", m_Dir / "payload", "--exec", "$Data$/wait"},
        options());
    ASSERT_EQ(made.status, 0) << made.err;
  }

  // The scene's launch without a runtime folder.
  RunOptions options(const std::string& inRelease = "") const {
    RunOptions options = m_Dir.Options();
    options.env["XDG_RUNTIME_DIR"] = std::nullopt;
    options.env["STARTED"] = m_Dir / "started";
    options.env["RELEASE"] = inRelease.empty() ? m_Dir / "released" : inRelease;
    options.timeoutSeconds = 60;
    return options;
  }

  // A copy of the base bundle under another folder name, with the given Info.plist.
  std::string bundleWithInfo(const std::string& inName, const std::string& inPlist) {
    const std::string bundle = m_Dir / inName;
    RunResult copied = pkltest::Run({"/bin/cp", "-a", m_Dir / "Base.app", bundle});
    EXPECT_EQ(copied.status, 0) << copied.err;
    unlink((bundle + "/Contents/Info.plist").c_str());
    WriteFile(bundle + "/Contents/Info.plist", inPlist);
    return bundle;
  }

  RunResult launch(const std::string& inBundle, const std::string& inRelease = "") {
    return pkltest::Run({inBundle + "/Contents/MacOS/Base"}, options(inRelease));
  }

  LaunchScene m_Dir;
};

struct InfoCase {
  const char* name;
  std::string plist;
  std::optional<std::string> identifier;  // what both must read; none: no identifier
  int pklpackStatus = 0;
};

// Each Info.plist is read by pklpack info and by the launcher. The launcher's reading
// shows in its guard: while one copy of the bundle runs, a second is refused (75) with
// the identifier it read on its stderr line, and so is a bundle whose Info.plist names
// plainly the identifier pklpack printed. Without an identifier there is no guard and
// the second copy runs.
TEST_F(BundleModel, PklpackInfoAndTheLauncherReadInfoPlistAlike) {
  auto id = [](const std::string& inValue) {
    return "  <key>CFBundleIdentifier</key>\n  <string>" + inValue + "</string>\n";
  };
  const std::string exe = "  <key>CFBundleExecutable</key><string>Base</string>\n";
  const InfoCase cases[] = {
      {"plain", Plist(exe + id("org.example.plain")), "org.example.plain"},
      {"CDATA splits the value, and a repeated key takes the last value",
       Plist(id("org.<![CDATA[cdata]]>.first") + id("org.second")), "org.second"},
      {"CDATA is part of the whole text", Plist(id("org.<![CDATA[cdata]]>.first")),
       "org.cdata.first"},
      {"a comment inside the value and the key",
       Plist(
           "  <key>CFBundle<!-- k -->Identifier</key>\n  <string>org.<!-- v -->example</string>\n"),
       "org.example"},
      {"a comment and blanks between key and value",
       Plist("  <key>CFBundleIdentifier</key>\n  <!-- c -->\n\n  <string>org.gap</string>\n"),
       "org.gap"},
      {"character entities", Plist(id("org.a&amp;b&#x41;&lt;")), "org.a&bA<"},
      {"an internal entity", Plist(id("org.&dom;.ent"), "<!DOCTYPE plist [<!ENTITY dom \"x\">]>\n"),
       "org.x.ent"},
      {"white space is part of the value", Plist(id("\n   org.example.spaced  \n")),
       "\n   org.example.spaced  \n"},
      {"missing key", Plist(exe), std::nullopt},
      {"a value of another kind", Plist("  <key>CFBundleIdentifier</key><integer>42</integer>\n"),
       std::nullopt},
      {"a repeated key whose last value is no string",
       Plist(id("org.first") + "  <key>CFBundleIdentifier</key><true/>\n"), std::nullopt},
      {"a repeated key whose last value is a string",
       Plist("  <key>CFBundleIdentifier</key><array/>\n" + id("org.last")), "org.last"},
      {"a key without value before the next key",
       Plist("  <key>CFBundleIdentifier</key>\n  <key>Other</key><string>org.other</string>\n"),
       std::nullopt},
      {"not well-formed", "<plist><dict>" + id("org.broken"), std::nullopt, 1},
  };
  int index = 0;
  for (const InfoCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bundle = bundleWithInfo("Case" + std::to_string(index) + ".app", c.plist);
    const std::string reference = m_Dir / ("Reference" + std::to_string(index) + ".app");
    ++index;

    RunResult info = Pklpack({"info", bundle}, options());
    ASSERT_EQ(info.status, c.pklpackStatus) << info.err;
    if (c.pklpackStatus == 0) {
      const std::string field = "identifier:";
      ASSERT_EQ(info.out.compare(0, field.size(), field), 0) << info.out;
      std::string printed = info.out.substr(field.size(), info.out.find("\nname:") - field.size());
      if (!printed.empty()) printed.erase(0, 1);  // the blank after the colon
      EXPECT_EQ(printed, veltomark_pkl::CShownText(c.identifier.value_or(""), false));
    } else {
      EXPECT_EQ(info.err.rfind("pklpack: ", 0), 0u) << info.err;
    }

    unlink((m_Dir / "started").c_str());
    unlink((m_Dir / "released").c_str());
    RunResult first;
    std::thread running([&] { first = launch(bundle); });
    ASSERT_TRUE(WaitForFile(m_Dir / "started", 60));
    WriteFile(m_Dir / "second-release", "");
    RunResult second = launch(bundle, m_Dir / "second-release");
    RunResult byReference;
    if (c.identifier) {
      bundleWithInfo(reference.substr(reference.rfind('/') + 1),
                     Plist(exe + id(EscapeXML(*c.identifier))));
      byReference = launch(reference, m_Dir / "second-release");
    }
    WriteFile(m_Dir / "released", "");
    running.join();
    EXPECT_EQ(first.status, 0) << first.err;
    if (c.identifier) {
      EXPECT_EQ(second.status, 75) << second.err;
      EXPECT_NE(second.err.find("another instance of " +
                                veltomark_pkl::CShownText(*c.identifier, true) + " is running"),
                std::string::npos)
          << second.err;
      EXPECT_EQ(byReference.status, 75) << byReference.err;
    } else {
      EXPECT_EQ(second.status, 0) << second.err;
    }
  }
}

// A bundle copied where links do not survive (zip without -y, a FAT or exFAT stick)
// has a copy of the launcher as its opener; it opens the bundle all the same.
TEST_F(BundleModel, TheOpenerWorksAsACopy) {
  const std::string opener = m_Dir / "Base.app/Base";
  ASSERT_EQ(unlink(opener.c_str()), 0);
  WriteFile(opener, ReadFile(m_Dir / "Base.app/Contents/MacOS/Base"), 0755);
  WriteFile(m_Dir / "released", "");
  RunOptions options = this->options();
  RunResult run = pkltest::Run({opener}, options);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Exists(m_Dir / "started")) << "the bundle's program did not run";

  // A copy of the launcher in a folder without Contents/Info.plist is no opener.
  MakeDirs(m_Dir / "elsewhere");
  WriteFile(m_Dir / "elsewhere/Base", ReadFile(opener), 0755);
  RunResult stray = pkltest::Run({m_Dir / "elsewhere/Base"}, options);
  EXPECT_EQ(stray.status, 127) << stray.err;
}

struct HostileCase {
  const char* name;
  std::function<void(const std::string&)> make;  // puts the hostile thing at a path
};

// A fifo, a link to /dev/zero or a file over the size limit in place of Info.plist or
// of the string table: pklpack info says why it refuses an Info.plist and reads past a
// table; the launcher starts the program as if the file were not there.
TEST_F(BundleModel, HostileTextFilesNeitherHangNorGrow) {
  const HostileCase hostile[] = {
      {"a fifo", [](const std::string& inPath) { ASSERT_EQ(mkfifo(inPath.c_str(), 0644), 0); }},
      {"a link to /dev/zero",
       [](const std::string& inPath) { ASSERT_EQ(symlink("/dev/zero", inPath.c_str()), 0); }},
      {"a file over 4 MiB",
       [](const std::string& inPath) {
         WriteFile(inPath, "\"PKL_OK\" = \"" + std::string(5 << 20, 'x') + "\";\n");
       }},
  };
  WriteFile(m_Dir / "released", "");
  int index = 0;
  for (const HostileCase& h : hostile) {
    for (const char* place :
         {"Contents/Info.plist", "Contents/Resources/en.lproj/Localizable.strings"}) {
      SCOPED_TRACE(std::string(h.name) + " as " + place);
      const std::string bundle = m_Dir / ("Hostile" + std::to_string(index++) + ".app");
      ASSERT_EQ(pkltest::Run({"/bin/cp", "-a", m_Dir / "Base.app", bundle}).status, 0);
      const std::string path = bundle + "/" + place;
      ASSERT_EQ(unlink(path.c_str()), 0);
      h.make(path);

      RunOptions options = this->options();
      options.timeoutSeconds = 30;
      RunResult info = Pklpack({"info", bundle}, options);
      EXPECT_NE(info.signal, SIGKILL) << "pklpack info hung";
      bool isInfo = std::string(place) == "Contents/Info.plist";
      EXPECT_EQ(info.status, isInfo ? 1 : 0) << info.err;
      if (isInfo) {
        EXPECT_NE(info.err.find("Info.plist"), std::string::npos) << info.err;
      }

      unlink((m_Dir / "started").c_str());
      RunResult run = pkltest::Run({bundle + "/Contents/MacOS/Base"}, options);
      EXPECT_NE(run.signal, SIGKILL) << "the launcher hung";
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_TRUE(Exists(m_Dir / "started"));
    }
  }
}

}  // namespace
