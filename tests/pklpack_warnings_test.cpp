// pklpack create's warnings about what the launcher would trip over: each case warns in
// one line and still makes the bundle, and with --strict fails (status 1) and makes
// none. Then a Java-like payload whose runtime links into a system folder, packed with
// --copy-external-links, runs with that folder hidden.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/support/LaunchScene.h"
#include "tests/support/Staging.h"
#include "tests/support/TestSupport.h"

using namespace pkltest;

namespace {

// Cuts inErr at newlines and returns, for each line that begins with the warning prefix, the text
// after it. Other lines are dropped, so the closing line of a strict run, "pklpack: 1 warning with
// --strict: ...", isn't counted as a warning.
std::vector<std::string> Warnings(const std::string& inErr) {
  std::vector<std::string> warnings;
  std::size_t at = 0;
  while (at < inErr.size()) {
    std::size_t end = inErr.find('\n', at);
    // A last line without a newline ends at the end of the text. Left at npos, end + 1 would wrap
    // to 0 and the loop would start over without end.
    if (end == std::string::npos) end = inErr.size();
    const std::string line = inErr.substr(at, end - at);
    // rfind with position 0 matches only at the start of the line; 18 is the length of the prefix,
    // its last space included.
    if (line.rfind("pklpack: warning: ", 0) == 0) warnings.push_back(line.substr(18));
    at = end + 1;
  }
  return warnings;
}

TEST(PklpackWarnings, EachCaseWarnsOnceAndStrictRefusesIt) {
  TempDir scratch;
  const std::string data = scratch / "data";
  MakeDirs(data + "/bin");
  WriteFile(data + "/bin/tool", "#!/bin/sh\nexit 0\n", 0755);
  WriteFile(data + "/bin/plain", "#!/bin/sh\nexit 0\n", 0644);
  // What the launcher starts without an Exec, and a bundle folder with nothing to start.
  WriteFile(data + "/run", "#!/bin/sh\nexit 0\n", 0755);
  MakeDirs(data + "/Empty.app/Contents/MacOS");
  WriteFile(scratch / "outside.txt", "outside\n");
  // Startup descriptions given as files, and one in an --info folder.
  WriteFile(scratch / "no-param.xml", "<Startup Exec=\"$Data$/bin/tool\"/>\n");
  WriteFile(scratch / "missing.xml", "<Startup Exec=\"$Data$/bin/missing\" Param=\"x\"/>\n");
  WriteFile(scratch / "data-param.xml",
            "<Startup Exec=\"$Data$/bin/tool\" Param=\"$Data$/file.txt\"/>\n");
  MakeDirs(scratch / "info");
  WriteFile(scratch / "info/Startup.xml", "<Startup Exec=\"$Data$/bin/plain\" Param=\"x\"/>\n");

  struct Case {
    const char* name;
    std::vector<std::string> options;
    const char* link;    // a link made in the payload for this case, as "name=target"
    const char* expect;  // a part of the one warning; nullptr: none
  };
  const Case cases[] = {
      {"Clean", {"--exec", "$Data$/bin/tool", "--param", "file.txt"}, nullptr, nullptr},
      {"NoParamNoExec", {}, nullptr, nullptr},
      {"ExecNamesNothing",
       {"--exec", "$Data$/bin/missing", "--param", "x"},
       nullptr,
       "names nothing in the payload (no Data/bin/missing)"},
      {"ExecNotExecutable",
       {"--exec", "$Data$/bin/plain", "--param", "x"},
       nullptr,
       "Data/bin/plain has no execute permission"},
      {"ExecIsAFolder", {"--exec", "$Data$/bin", "--param", "x"}, nullptr, "is a folder"},
      {"ExecNamesABundleWithoutProgram",
       {"--exec", "$Data$/Empty.app", "--param", "x"},
       nullptr,
       "Data/Empty.app is no bundle with a program to start: the launcher starts the payload's "
       "first program instead, Data/run here"},
      {"ExecWithArguments",
       {"--exec", "$Data$/bin/tool --verbose", "--param", "x"},
       nullptr,
       "Exec is one path, and Data/bin/tool is followed by what looks like arguments"},
      {"ExecOutsideThePayload",
       {"--exec", "/usr/bin/env", "--param", "x"},
       nullptr,
       "names nothing in the payload: it must exist on every machine"},
      {"ParamLooksLikeArguments",
       {"--exec", "$Data$/bin/tool", "--param", "-jar app.jar"},
       nullptr,
       "Param reaches the program as one argument"},
      {"ParamHoldsData",
       {"--exec", "$Data$/bin/tool", "--param", "$Data$/file.txt"},
       nullptr,
       "\"$Data$\" is replaced only in Exec"},
      {"ExecWithoutParam",
       {"--exec", "$Data$/bin/tool"},
       nullptr,
       "without --param: the program receives one empty argument"},
      {"StartupFileWithoutParam", {"--startup", scratch / "no-param.xml"}, nullptr, nullptr},
      {"StartupFileExecNamesNothing",
       {"--startup", scratch / "missing.xml"},
       nullptr,
       "Startup.xml's Exec \"$Data$/bin/missing\" names nothing in the payload"},
      {"StartupFileParamHoldsData",
       {"--startup", scratch / "data-param.xml"},
       nullptr,
       "Startup.xml's Param \"$Data$/file.txt\": \"$Data$\" is replaced only in Exec"},
      {"InfoFolderExecNotExecutable",
       {"--info", scratch / "info"},
       nullptr,
       "Startup.xml's Exec \"$Data$/bin/plain\": Data/bin/plain has no execute permission"},
      {"AbsoluteLink", {}, "abs=/etc/hostname", "Data/abs -> /etc/hostname is an absolute link"},
      {"LinkLeadingOut",
       {},
       "out=../outside.txt",
       "Data/out -> ../outside.txt leads outside the payload: the bundle needs that file"},
      {"DanglingLinkOut",
       {},
       "gone=../../nowhere/at/all",
       "leads outside the payload, to nothing: it dangles"},
      // As a copy of an interpreter's folder carries a link into the folder it came from.
      {"DanglingLinkInside",
       {},
       "bin/libpython.so=../x86_64-linux-gnu/libpython.so.1",
       "Data/bin/libpython.so -> ../x86_64-linux-gnu/libpython.so.1 leads to nothing the "
       "payload holds"},
      {"LinkInside", {}, "tool-link=bin/tool", nullptr},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string link;
    if (c.link) {
      const std::string spec = c.link;
      link = data + "/" + spec.substr(0, spec.find('='));
      ASSERT_EQ(symlink(spec.substr(spec.find('=') + 1).c_str(), link.c_str()), 0);
    }
    for (bool strict : {false, true}) {
      SCOPED_TRACE(strict ? "--strict" : "plain");
      const std::string bundle = scratch / (std::to_string(index++) + ".app");
      std::vector<std::string> arguments = {"create", bundle, "--data", data};
      arguments.insert(arguments.end(), c.options.begin(), c.options.end());
      if (strict) arguments.push_back("--strict");
      RunResult result = Pklpack(arguments);
      const std::vector<std::string> warnings = Warnings(result.err);
      if (!c.expect) {
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(Exists(bundle + "/Contents/Info.plist"));
        continue;
      }
      ASSERT_EQ(warnings.size(), 1u) << result.err;
      EXPECT_NE(warnings[0].find(c.expect), std::string::npos) << warnings[0];
      if (strict) {
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find("\npklpack: 1 warning with --strict: no bundle made\n"),
                  std::string::npos)
            << result.err;
        EXPECT_FALSE(Exists(bundle));
      } else {
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "pklpack: warning: " + warnings[0] + "\n");
        EXPECT_TRUE(Exists(bundle + "/Contents/Info.plist"));
      }
    }
    if (!link.empty()) {
      ASSERT_EQ(unlink(link.c_str()), 0);
    }
  }
  // Nothing but the bundles is left beside them.
  for (const std::string& entry : Entries(scratch.path()))
    EXPECT_EQ(entry.find(".pklpack"), std::string::npos) << entry;
}

// Without an Exec the launcher starts what its scan of the payload finds first; a payload
// where it finds nothing is warned of, and the bundle made anyway does end with 127.
TEST(PklpackWarnings, NoExecAndNothingTheScanWouldStart) {
  TempDir scratch;
  const std::string data = scratch / "data";
  MakeDirs(data + "/bin");
  WriteFile(data + "/bin/tool", "#!/bin/sh\nexit 0\n", 0755);
  WriteFile(data + "/readme", "not a program\n", 0644);
  const std::string bundle = scratch / "Nothing.app";
  RunResult made = Pklpack({"create", bundle, "--data", data});
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(Warnings(made.err),
            std::vector<std::string>{
                "no --exec, and the payload holds nothing the launcher would start: no entry "
                "directly in Data/ is a file the user may execute or a bundle with one (the "
                "bundle would end with 127)"});
  EXPECT_EQ(LaunchScene::Open(bundle, {}).status, 127);
  // The program that is there, made startable where the scan looks: no warning.
  ASSERT_EQ(symlink("bin/tool", (data + "/tool").c_str()), 0);
  made = Pklpack({"create", scratch / "Found.app", "--data", data, "--strict"});
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.err, "");
  EXPECT_EQ(LaunchScene::Open(scratch / "Found.app", {}).status, 0);
}

// A library that a program of the payload needs and no system is sure to have: warned of
// while the payload does not carry it, anywhere in it; the system's own never.
TEST(PklpackWarnings, ANeededLibraryThePayloadDoesNotCarry) {
  TempDir scratch;
  const std::string data = scratch / "data";
  MakeDirs(data + "/bin");
  WriteFile(data + "/bin/editor", ReadFile(LibDir() + "/needs-library"), 0755);
  WriteFile(data + "/bin/true", ReadFile("/bin/true"), 0755);  // glibc's libraries only
  const std::vector<std::string> pack = {"--exec", "$Data$/bin/editor", "--param", "x"};
  auto create = [&](const std::string& inName) {
    std::vector<std::string> arguments = {"create", scratch / inName, "--data", data};
    arguments.insert(arguments.end(), pack.begin(), pack.end());
    return Pklpack(arguments);
  };
  RunResult missing = create("Missing.app");
  EXPECT_EQ(missing.status, 0) << missing.err;
  EXPECT_EQ(Warnings(missing.err),
            std::vector<std::string>{
                "Data/bin/editor needs libpkltest_needed.so, which the payload does not carry "
                "and not every system has: it will not start where that library is missing"});
  MakeDirs(data + "/lib/editor");
  WriteFile(data + "/lib/editor/libpkltest_needed.so",
            ReadFile(LibDir() + "/libpkltest_needed.so"));
  RunResult carried = create("Carried.app");
  EXPECT_EQ(carried.status, 0) << carried.err;
  EXPECT_EQ(carried.err, "");
}

// A runtime whose configuration is an absolute link into a system folder, as a Java
// runtime's security files link into /etc. Packed with --copy-external-links, the
// bundle carries the content and runs on a machine without that folder: here the
// folder hidden under an empty tmpfs in a private mount namespace. Without the option
// the same run finds nothing.
TEST(PklpackWarnings, ExternalLinksCopiedRunWithTheirTargetHidden) {
  if (geteuid() != 0) GTEST_SKIP() << "hiding a folder under a tmpfs needs root";
  LaunchScene scene;
  // The folder to be hidden is the scene's own, so the real /etc is never touched.
  const std::string system = scene / "system-etc";
  MakeDirs(system + "/java/security");
  WriteFile(system + "/java/security/java.security", "securerandom.source=file:/dev/urandom\n");
  const std::string data = scene / "jre";
  MakeDirs(data + "/bin");
  MakeDirs(data + "/conf/security");
  // One link to a file and, below, one to a folder: both kinds must be replaced by their content.
  ASSERT_EQ(symlink((system + "/java/security/java.security").c_str(),
                    (data + "/conf/security/java.security").c_str()),
            0);
  ASSERT_EQ(symlink((system + "/java").c_str(), (data + "/conf/java-folder").c_str()), 0);
  // Prints the same settings twice, through the file link and through the folder link. If either
  // can't be read, cat fails and the script ends with 3.
  WriteFile(data + "/bin/java",
            "#!/bin/sh\nhere=$(dirname \"$0\")/..\n"
            "cat \"$here/conf/security/java.security\" \"$here/conf/java-folder/security/"
            "java.security\" || exit 3\n",
            0755);

  RunResult copied = Pklpack({"create", scene.Bundles() + "/Copied.app", "--data", data, "--exec",
                              "$Data$/bin/java", "--param", "-version", "--copy-external-links"});
  ASSERT_EQ(copied.status, 0) << copied.err;
  // The folder link and the file link are stored as their content: no warning is left.
  EXPECT_EQ(Warnings(copied.err), std::vector<std::string>{}) << copied.err;
  // The same payload without the option: each absolute link gives one warning, hence two, and the
  // bundle is still made because --strict is absent.
  RunResult linked = Pklpack({"create", scene.Bundles() + "/Linked.app", "--data", data, "--exec",
                              "$Data$/bin/java", "--param", "-version"});
  ASSERT_EQ(linked.status, 0) << linked.err;
  EXPECT_EQ(Warnings(linked.err).size(), 2u) << linked.err;
  RunResult listing = Pklpack({"list", scene.Bundles() + "/Copied.app"});
  EXPECT_EQ(listing.out.find(" -> "), std::string::npos) << listing.out;

  // Lies outside the folder that gets hidden, so what the child writes after the mount can be read
  // here.
  const std::string report = scene / "hidden-run";
  // Runs in a child so that the new namespace and its mounts don't affect this process. Only a
  // status comes back, so the output travels through the report file.
  int status = RunInChild([&]() {
    // The order matters: first a namespace of its own, then all mounts made private, and only then
    // the tmpfs. With shared mounts, the tmpfs could spread back to the rest of the system.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr))
      return 99;
    // The links stay in place but their targets vanish under the empty tmpfs.
    if (mount("tmpfs", system.c_str(), "tmpfs", 0, "size=64k") != 0) return 99;
    std::string text;
    for (const char* name : {"Copied", "Linked"}) {
      RunResult result = LaunchScene::Open(scene.Bundles() + "/" + name + ".app", scene.Options());
      text += std::to_string(result.status) + "\n" + result.out + "--\n";
    }
    WriteFile(report, text);
    return 0;
  });
  // 99 is returned only when the namespace or a mount fails, which says nothing about pklpack, so
  // the test is skipped.
  if (status == 99) GTEST_SKIP() << "cannot make a private mount namespace";
  ASSERT_EQ(status, 0);
  // Copied ends with 0 and prints the setting twice; Linked ends with the script's 3 and prints
  // nothing to stdout.
  EXPECT_EQ(ReadFile(report),
            "0\nsecurerandom.source=file:/dev/urandom\nsecurerandom.source=file:/dev/urandom\n"
            "--\n3\n--\n");
}

}  // namespace
