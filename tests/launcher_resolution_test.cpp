// Which program the launcher starts, with which argument: the startup description's
// Exec and Param, application bundles, and the scan of the payload folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <set>

#include "PKLCore/Linux/Classes/PKLResolveStep.h"
#include "PKLStandard/Common/CStartupProgram.h"
#include "tests/support/TestSupport.h"

using namespace veltomark_pkl;

namespace {

using Params = std::optional<std::vector<std::string>>;
// An empty optional means the program gets no argument at all, which the table keeps apart from
// One(""), a list holding one empty argument.
const Params kNone = std::nullopt;
// Wraps the text whole as a single list element, blanks included: One("-a -b") is one argument,
// not two.
Params One(const std::string& inValue) {
  return std::vector<std::string>{inValue};
}

// The rows below fill these fields by position, so a field added or moved here changes what each
// row means.
struct ResolutionCase {
  const char* name;
  std::string startup;  // Info/Startup.xml, "" for none
  // Payload entries below W/Data: path and mode (0 for a folder).
  std::vector<std::pair<std::string, mode_t>> data;
  std::string expected;  // "@W" stands for the working folder; "" for none
  Params params;
};

// Puts the attributes into the XML unchanged, so a row has to write special characters as
// entities: &amp;amp; for an ampersand, &amp;quot; for a quote inside a value.
std::string Startup(const std::string& inAttributes) {
  return "<?xml version=\"1.0\"?>\n<Startup " + inAttributes + "/>\n";
}

TEST(Resolution, Table) {
  const std::string bundle = "Tool.app/Contents/MacOS/Tool";
  const ResolutionCase cases[] = {
      {"Exec and a Param with blanks",
       Startup(R"(Exec="$Data$/Tool" Param="-a -b")"),
       {{"Tool", 0755}},
       "@W/Data/Tool",
       One("-a -b")},
      {"application bundle",
       Startup(R"(Exec="$Data$/Tool.app" Param="p")"),
       {{"Tool.app/Contents/MacOS", 0}, {bundle, 0755}},
       "@W/Data/" + bundle,
       One("p")},
      {"capital APP is no bundle",
       Startup(R"(Exec="$Data$/Tool.APP")"),
       {{"Tool.APP/Contents/MacOS", 0}, {"Tool.APP/Contents/MacOS/Tool", 0755}},
       "@W/Data/Tool.APP",
       One("")},
      {"$Data$ alone", Startup(R"(Exec="$Data$")"), {{"Tool", 0755}}, "@W/Data", One("")},
      {"$Data$ twice", Startup(R"(Exec="$Data$/x$Data$")"), {}, "@W/Data/x@W/Data", One("")},
      {"placeholder is case-sensitive",
       Startup(R"(Exec="$data$/Tool")"),
       {{"Tool", 0755}},
       "$data$/Tool",
       One("")},
      {"Exec not checked for existence",
       Startup(R"(Exec="$Data$/missing" Param="x")"),
       {},
       "@W/Data/missing",
       One("x")},
      {"Exec without Param gives one empty argument",
       Startup(R"(Exec="$Data$/Tool")"),
       {{"Tool", 0755}},
       "@W/Data/Tool",
       One("")},
      {"Param without Exec: the scan, no argument",
       Startup(R"(Param="lost")"),
       {{"Tool", 0755}},
       "@W/Data/Tool",
       kNone},
      {"bundle without executable: the scan keeps the argument",
       Startup(R"(Exec="$Data$/Empty.app" Param="kept")"),
       {{"Empty.app/Contents/MacOS", 0}, {"Other", 0755}},
       "@W/Data/Other",
       One("kept")},
      {"missing bundle: the scan keeps the argument",
       Startup(R"(Exec="$Data$/None.app")"),
       {{"Other", 0755}},
       "@W/Data/Other",
       One("")},
      {"a plain file named .app is no bundle",
       Startup(R"(Exec="$Data$/File.app")"),
       {{"File.app", 0755}},
       "@W/Data/File.app",
       One("")},
      {"malformed description", "<Startup Exec=", {{"Tool", 0755}}, "@W/Data/Tool", kNone},
      {"no description: dot names and files that may not run are skipped",
       "",
       {{".hidden", 0755}, {"readme.txt", 0644}, {"Tool", 0755}},
       "@W/Data/Tool",
       kNone},
      {"a folder without executable is passed over", "", {{"Folder/sub", 0}}, "", kNone},
      {"a bundle found by the scan",
       "",
       {{"Tool.app/Contents/MacOS", 0}, {bundle, 0755}},
       "@W/Data/" + bundle,
       kNone},
      {"empty payload folder", "", {}, "", kNone},
      {"values are used as given",
       Startup(R"(Exec="$Data$/T &amp; U" Param=" a&quot;b ")"),
       {},
       "@W/Data/T & U",
       One(" a\"b ")},
  };
  for (const ResolutionCase& c : cases) {
    SCOPED_TRACE(c.name);
    pkltest::TempDir dir;
    const std::string w = dir / "W";
    pkltest::MakeDirs(w + "/Data");
    pkltest::MakeDirs(w + "/Info");
    if (!c.startup.empty()) pkltest::WriteFile(w + "/Info/Startup.xml", c.startup);
    for (const auto& [path, mode] : c.data) {
      if (mode == 0)
        pkltest::MakeDirs(w + "/Data/" + path);
      else
        pkltest::WriteFile(w + "/Data/" + path, "#!/bin/sh\n", mode);
    }
    const PKLProgram program = PKLResolveProgram(w);
    const std::optional<std::string>& found = program.path;
    const Params& params = program.params;
    std::string expected = c.expected;
    for (auto at = expected.find("@W"); at != std::string::npos;
         at = expected.find("@W", at + w.size()))
      expected.replace(at, 2, w);
    EXPECT_EQ(found.value_or(""), expected);
    EXPECT_EQ(params, c.params);
  }
}

TEST(Resolution, MissingPayloadFolder) {
  pkltest::TempDir dir;
  const PKLProgram program = PKLResolveProgram(dir / "W");
  EXPECT_FALSE(program.path);
  EXPECT_EQ(program.params, kNone);
}

TEST(Resolution, ScanSkipsWhatTheUserMayNotRun) {
  auto user = pkltest::UnprivilegedUser();
  if (!user) GTEST_SKIP() << "needs root and the user pkltest";
  pkltest::TempDir dir;
  const std::string w = dir / "W";
  pkltest::MakeDirs(w + "/Data/Locked.app/Contents/MacOS");
  chmod((w + "/Data/Locked.app").c_str(), 0700);  // root may search it, the user not
  pkltest::WriteFile(w + "/Data/Locked.app/Contents/MacOS/Locked", "#!/bin/sh\n", 0755);
  pkltest::WriteFile(w + "/Data/RootOnly", "#!/bin/sh\n", 0744);
  // As root, one of these two is found (the listing order decides which).
  std::optional<std::string> asRoot = PKLResolveProgram(w).path;
  ASSERT_TRUE(asRoot);
  EXPECT_TRUE(*asRoot == w + "/Data/RootOnly" ||
              *asRoot == w + "/Data/Locked.app/Contents/MacOS/Locked")
      << *asRoot;
  EXPECT_EQ(
      pkltest::RunAsUnprivileged([&] { return PKLResolveProgram(w).path ? 1 : 0; }).value_or(-2),
      0);
  pkltest::WriteFile(w + "/Data/ForAll", "#!/bin/sh\n", 0755);
  EXPECT_EQ(pkltest::RunAsUnprivileged([&] {
              auto found = PKLResolveProgram(w).path;
              return found && *found == w + "/Data/ForAll" ? 0 : 1;
            }).value_or(-2),
            0);
}

// A payload folder listed in a given order, which a real file system does not promise.
class ListedFolder : public CStartupFolder {
 public:
  std::vector<std::string> names;
  std::set<std::string> executable;               // names the user may execute
  std::map<std::string, CStartupBundle> bundles;  // names that are bundles
  const std::string& Path() const override { return m_Path; }
  std::vector<std::string> EntryNames() const override { return names; }
  bool IsExecutable(const std::string& inPath) const override {
    return executable.count(Name(inPath)) != 0;
  }
  CStartupBundle BundleAt(const std::string& inPath) const override {
    auto found = bundles.find(Name(inPath));
    return found == bundles.end() ? CStartupBundle{} : found->second;
  }
  std::string PathOf(const std::string& inName) const override { return m_Path + "/" + inName; }

 private:
  static std::string Name(const std::string& inPath) {
    return inPath.substr(inPath.rfind('/') + 1);
  }
  std::string m_Path = "/D";
};

// The scan's rule alone, over listings in orders a file system may give.
TEST(Resolution, TheScanTakesTheFirstQualifyingEntryInListedOrder) {
  const CStartupBundle none{true, std::nullopt}, tool{true, "/D/B.app/Contents/MacOS/B"};
  struct Case {
    const char* name;
    std::vector<std::string> names;
    std::set<std::string> executable;
    std::map<std::string, CStartupBundle> bundles;
    std::vector<std::string> programs;  // what the scan meets, in order
  };
  const Case cases[] = {
      {"listed order, not sorted", {"b", "a"}, {"a", "b"}, {}, {"/D/b", "/D/a"}},
      {"dot names and what may not run are skipped", {".x", "t", "u"}, {".x", "u"}, {}, {"/D/u"}},
      {"a bundle by its executable",
       {"B.app", "z"},
       {"B.app", "z"},
       {{"B.app", tool}},
       {"/D/B.app/Contents/MacOS/B", "/D/z"}},
      {"a bundle without one is passed over", {"E", "z"}, {"E", "z"}, {{"E", none}}, {"/D/z"}},
      {"nothing to start", {"E"}, {"E"}, {{"E", none}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ListedFolder folder;
    folder.names = c.names;
    folder.executable = c.executable;
    folder.bundles = c.bundles;
    std::vector<std::string> met;
    CVisitScannedPrograms(folder, [&](const std::string& inProgram) {
      met.push_back(inProgram);
      return true;
    });
    EXPECT_EQ(met, c.programs);
    const CStartupProgram chosen = CChooseStartupProgram(nullptr, folder);
    EXPECT_EQ(chosen.path, c.programs.empty() ? std::nullopt : std::optional(c.programs.front()));
    EXPECT_EQ(chosen.params, kNone);
  }
}

}  // namespace
