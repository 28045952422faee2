// The oldest systems a bundle made here starts on: the launcher and the window module,
// as built and as pklpack copies them into bundles, are read as the system's loader
// reads them (their ELF version needs and needed libraries).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "PKLStandard/Common/CDottedVersion.h"
#include "PKLStandard/Linux/elf/CElfNeeds.h"
#include "tests/support/TestSupport.h"

using namespace pkltest;
using veltomark_pkl::CElfNeeds;
using veltomark_pkl::CompareDottedVersions;
using veltomark_pkl::IsDottedVersion;

namespace {

// The file's ELF version needs, read by the same reader pklpack reads payloads with;
// nothing for a file that is not a readable ELF file.
std::optional<CElfNeeds> ReadElfNeeds(const std::string& inPath) {
  auto needs = veltomark_pkl::ReadElfNeeds(ReadFile(inPath));
  if (!needs) return std::nullopt;
  return *needs;
}

// The newest symbol version each runtime library has on the oldest systems a bundle
// must start on: glibc 2.34 (RHEL 9) with the C++ runtime of GCC 11.
struct Floor {
  const char* prefix;
  const char* newest;
};
constexpr Floor kFloors[] = {{"GLIBC_", "2.34"}, {"GLIBCXX_", "3.4.29"}, {"CXXABI_", "1.3.13"}};

std::vector<std::string> AboveTheFloor(const CElfNeeds& inNeeds) {
  std::vector<std::string> above;
  for (const auto& [file, version] : inNeeds.versions)
    for (const Floor& floor : kFloors) {
      const std::string prefix = floor.prefix;
      if (version.rfind(prefix, 0) != 0) continue;
      const std::string number = version.substr(prefix.size());
      if (!IsDottedVersion(number)) continue;  // GLIBC_PRIVATE
      if (CompareDottedVersions(number, floor.newest) > 0) above.push_back(file + ": " + version);
    }
  return above;
}

// The launcher and the window module, as built and in the form bundles get.
std::vector<std::string> ShippedFiles() {
  std::vector<std::string> files;
  for (const std::string& built : {BinDir() + "/pkl-launcher", LibDir() + "/pklgtk.so"})
    for (const std::string& file : {built, built + ".stripped"})
      if (Exists(file)) files.push_back(file);
  return files;
}

TEST(SystemFloor, VersionsAreComparedNumberByNumber) {
  struct Case {
    const char* version;
    bool above;
  };
  const Case cases[] = {
      {"GLIBC_2.34", false},    {"GLIBC_2.35", true},     {"GLIBC_2.3.4", false},
      {"GLIBC_2.4", false},     {"GLIBC_2.36", true},     {"GLIBC_3.0", true},
      {"GLIBC_PRIVATE", false}, {"GLIBCXX_3.4.30", true}, {"GLIBCXX_3.4.29", false},
      {"CXXABI_1.3.13", false}, {"CXXABI_1.3.14", true},  {"GCC_12.0.0", false}};
  for (const Case& c : cases) {
    CElfNeeds needs;
    needs.versions.emplace_back("libc.so.6", c.version);
    EXPECT_EQ(!AboveTheFloor(needs).empty(), c.above) << c.version;
  }
}

TEST(SystemFloor, LauncherAndModuleNeedNothingNewerThanGlibc234) {
  const std::vector<std::string> files = ShippedFiles();
  ASSERT_TRUE(Exists(BinDir() + "/pkl-launcher"));
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    std::optional<CElfNeeds> needs = ReadElfNeeds(file);
    ASSERT_TRUE(needs) << "not a readable ELF file";
    // A reader that saw nothing would pass anything.
    EXPECT_FALSE(needs->versions.empty());
    EXPECT_EQ(AboveTheFloor(*needs), std::vector<std::string>{});
  }
}

TEST(SystemFloor, LauncherNeedsNoLibraryBeyondTheBaseSystem) {
  if (!PKL_LAUNCHER_SELF_CONTAINED)
    GTEST_SKIP() << "this build links the launcher's libraries shared (no static forms)";
  // The C library's parts and libgcc_s are on every system; the sanitizers' runtimes
  // only where this build was made.
  auto isBase = [](const std::string& inLibrary) {
    for (const char* prefix : {"libc.so.", "libm.so.", "libdl.so.", "libpthread.so.", "librt.so.",
                               "ld-linux", "libgcc_s.so.", "libasan.so.", "libubsan.so."})
      if (inLibrary.rfind(prefix, 0) == 0) return true;
    return false;
  };
  for (const std::string& file :
       {BinDir() + "/pkl-launcher", BinDir() + "/pkl-launcher.stripped"}) {
    if (!Exists(file)) continue;
    SCOPED_TRACE(file);
    std::optional<CElfNeeds> needs = ReadElfNeeds(file);
    ASSERT_TRUE(needs);
    EXPECT_FALSE(needs->libraries.empty());
    for (const std::string& library : needs->libraries) EXPECT_TRUE(isBase(library)) << library;
  }
}

std::uint64_t TreeBytes(const std::string& inRoot) {
  std::uint64_t total = 0;
  for (const std::string& entry : ListTree(inRoot)) {
    struct stat st;
    if (lstat((inRoot + "/" + entry).c_str(), &st) == 0 && S_ISREG(st.st_mode)) total += st.st_size;
  }
  return total;
}

TEST(SystemFloor, BundlesCarryNoDebuggingInformation) {
  const std::string example = BinDir() + "/../examples/hello-data";
  ASSERT_TRUE(Exists(example + "/hello"));
  TempDir scratch;
  const std::string bundle = scratch / "Hello.app";
  RunOptions options;
  options.env["PKLPACK_LAUNCHER"] = std::nullopt;
  options.env["PKLPACK_WINDOW_MODULE"] = std::nullopt;
  RunResult result = pkltest::Run({BinDir() + "/pklpack", "create", bundle, "--data", example,
                                   "--exec", "$Data$/hello", "--param", "hello world"},
                                  options);
  ASSERT_EQ(result.status, 0) << result.err;

  std::vector<std::string> shipped = {bundle + "/Contents/MacOS/Hello"};
  if (Exists(LibDir() + "/pklgtk.so")) shipped.push_back(bundle + "/Contents/PlugIns/pklgtk.so");
  for (const std::string& file : shipped) {
    SCOPED_TRACE(file);
    std::optional<CElfNeeds> needs = ReadElfNeeds(file);
    ASSERT_TRUE(needs);
    for (const std::string& section : needs->sections)
      EXPECT_NE(section.rfind(".debug_", 0), 0u) << section;
  }
  // The example bundle stays small (about 4.1 MB with the zstd decoder linked in, from
  // 3.7 MB before it: debugging information would double it); the sanitizers'
  // instrumentation is larger.
  if (!PKL_SANITIZED) {
    EXPECT_LE(TreeBytes(bundle), 9u << 19);
  }
}

}  // namespace
