// The oldest systems a bundle made here starts on: the launcher and the window module,
// as built and as pklpack copies them into bundles, are read as the system's loader
// reads them (their ELF version needs and needed libraries).
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

using namespace pkltest;

namespace {

// What the dynamic section and the version needs of one ELF file ask of the system.
struct ElfNeeds {
  std::vector<std::string> libraries;                         // DT_NEEDED
  std::vector<std::pair<std::string, std::string>> versions;  // file, version
  std::vector<std::string> sections;                          // section names
};

// Reads a 64-bit ELF file of this machine's byte order; fails the test on anything
// that is not one, or whose tables point outside the file.
std::optional<ElfNeeds> ReadElfNeeds(const std::string& inPath) {
  const std::string bytes = ReadFile(inPath);
  auto inside = [&](std::uint64_t inOffset, std::uint64_t inSize) {
    return inOffset <= bytes.size() && inSize <= bytes.size() - inOffset;
  };
  Elf64_Ehdr header;
  if (!inside(0, sizeof header)) return std::nullopt;
  std::memcpy(&header, bytes.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_shentsize != sizeof(Elf64_Shdr) ||
      !inside(header.e_shoff, std::uint64_t{header.e_shnum} * sizeof(Elf64_Shdr)) ||
      header.e_shstrndx >= header.e_shnum)
    return std::nullopt;
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  std::memcpy(sections.data(), bytes.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
  bool valid = true;
  // A string of the string table in section inTable.
  auto stringAt = [&](std::uint32_t inTable, std::uint64_t inOffset) -> std::string {
    if (inTable >= sections.size() ||
        !inside(sections[inTable].sh_offset, sections[inTable].sh_size) ||
        inOffset >= sections[inTable].sh_size) {
      valid = false;
      return "";
    }
    const char* table = bytes.data() + sections[inTable].sh_offset;
    return std::string(table + inOffset,
                       strnlen(table + inOffset, sections[inTable].sh_size - inOffset));
  };
  auto record = [&]<typename T>(std::uint64_t inOffset, T& outRecord) {
    if (!inside(inOffset, sizeof outRecord)) return valid = false;
    std::memcpy(&outRecord, bytes.data() + inOffset, sizeof outRecord);
    return true;
  };

  ElfNeeds needs;
  for (const Elf64_Shdr& section : sections) {
    needs.sections.push_back(stringAt(header.e_shstrndx, section.sh_name));
    if (section.sh_type == SHT_DYNAMIC) {
      for (std::uint64_t at = 0; at + sizeof(Elf64_Dyn) <= section.sh_size;
           at += sizeof(Elf64_Dyn)) {
        Elf64_Dyn entry;
        if (!record(section.sh_offset + at, entry) || entry.d_tag == DT_NULL) break;
        if (entry.d_tag == DT_NEEDED)
          needs.libraries.push_back(stringAt(section.sh_link, entry.d_un.d_val));
      }
    } else if (section.sh_type == SHT_GNU_verneed) {
      std::uint64_t at = section.sh_offset;
      for (std::uint32_t n = 0; n < section.sh_info && valid; ++n) {
        Elf64_Verneed need;
        if (!record(at, need)) break;
        const std::string file = stringAt(section.sh_link, need.vn_file);
        std::uint64_t auxAt = at + need.vn_aux;
        for (std::uint16_t k = 0; k < need.vn_cnt && valid; ++k) {
          Elf64_Vernaux aux;
          if (!record(auxAt, aux)) break;
          needs.versions.emplace_back(file, stringAt(section.sh_link, aux.vna_name));
          auxAt += aux.vna_next;
        }
        if (need.vn_next == 0) break;
        at += need.vn_next;
      }
    }
  }
  if (!valid) return std::nullopt;
  return needs;
}

// "2.34" < "2.35", "2.3.4" < "2.34": numbers compared one by one.
std::vector<unsigned> VersionNumbers(const std::string& inText) {
  std::vector<unsigned> numbers;
  std::size_t at = 0;
  while (at <= inText.size()) {
    std::size_t end = inText.find('.', at);
    if (end == std::string::npos) end = inText.size();
    numbers.push_back(static_cast<unsigned>(std::stoul(inText.substr(at, end - at))));
    at = end + 1;
  }
  return numbers;
}

// The newest symbol version each runtime library has on the oldest systems a bundle
// must start on: glibc 2.34 (RHEL 9) with the C++ runtime of GCC 11.
struct Floor {
  const char* prefix;
  const char* newest;
};
constexpr Floor kFloors[] = {{"GLIBC_", "2.34"}, {"GLIBCXX_", "3.4.29"}, {"CXXABI_", "1.3.13"}};

std::vector<std::string> AboveTheFloor(const ElfNeeds& inNeeds) {
  std::vector<std::string> above;
  for (const auto& [file, version] : inNeeds.versions)
    for (const Floor& floor : kFloors) {
      const std::string prefix = floor.prefix;
      if (version.rfind(prefix, 0) != 0) continue;
      const std::string number = version.substr(prefix.size());
      if (number.find_first_not_of("0123456789.") != std::string::npos) continue;  // GLIBC_PRIVATE
      if (VersionNumbers(number) > VersionNumbers(floor.newest))
        above.push_back(file + ": " + version);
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
    ElfNeeds needs;
    needs.versions.emplace_back("libc.so.6", c.version);
    EXPECT_EQ(!AboveTheFloor(needs).empty(), c.above) << c.version;
  }
}

TEST(SystemFloor, LauncherAndModuleNeedNothingNewerThanGlibc234) {
  const std::vector<std::string> files = ShippedFiles();
  ASSERT_TRUE(Exists(BinDir() + "/pkl-launcher"));
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    std::optional<ElfNeeds> needs = ReadElfNeeds(file);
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
    std::optional<ElfNeeds> needs = ReadElfNeeds(file);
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
    std::optional<ElfNeeds> needs = ReadElfNeeds(file);
    ASSERT_TRUE(needs);
    for (const std::string& section : needs->sections)
      EXPECT_NE(section.rfind(".debug_", 0), 0u) << section;
  }
  // The example bundle stays small; the sanitizers' instrumentation is larger.
  if (!PKL_SANITIZED) {
    EXPECT_LE(TreeBytes(bundle), 4u << 20);
  }
}

}  // namespace
