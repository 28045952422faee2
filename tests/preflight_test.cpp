// The checks before unpacking: the room of each temporary place against the payload's
// recorded size (a small tmpfs as /tmp, a private HOME, in a private mount namespace),
// and the machine and glibc a payload's programs need against this system (recorded
// values edited, and a program of another architecture packed).
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <tuple>

#include "PKLCore/Linux/Classes/PKLPreflight.h"
#include "PKLPlatform/Bundle/PKLBundleLayout.h"
#include "PKLStandard/Linux/elf/CElfNeeds.h"
#include "tests/support/InfoEdit.h"
#include "tests/support/LaunchScene.h"
#include "tests/support/Probe.h"
#include "tests/support/Staging.h"
#include "tests/support/TestSupport.h"

using namespace pkltest;
using namespace veltomark_pkl;

namespace {

// A minimal ELF file of the given machine (64-bit, little-endian) that needs
// GLIBC_2.17 and inGlibc of libc.so.6: its header, one string table, the version
// needs and the section names.
std::string ForeignElf(std::uint16_t inMachine, const std::string& inGlibc) {
  // The length is given because the text holds NUL bytes, which would otherwise end it at once.
  // The names start at offsets 1 (libc.so.6), 11 (GLIBC_2.17) and 22 (the version asked for), and
  // the version needs refer to them by these numbers.
  std::string strings = std::string("\0libc.so.6\0GLIBC_2.17\0", 22) + "GLIBC_" + inGlibc + '\0';
  // One more NUL is written in front of these names later, so the section headers find them at
  // offsets 1, 9 and 24.
  const std::string names(".dynstr\0.gnu.version_r\0.shstrtab\0", 33);
  // Appends a value in inWidth bytes, lowest byte first: 183 in two bytes becomes b7 00. Every
  // field goes through it, so the result does not depend on the byte order of the machine running
  // the test.
  auto le = [](std::string& ioOut, std::uint64_t inValue, int inWidth) {
    for (int i = 0; i < inWidth; ++i) ioOut += static_cast<char>((inValue >> (8 * i)) & 0xff);
  };
  std::string verneed;
  // One need record of 16 bytes: format version 1, two entries, the file name at offset 1, the
  // first entry 16 bytes on, no further record. Each entry that follows is 16 bytes too: hash,
  // flags, index, name offset, and the distance to the next, which is 0 in the last.
  le(verneed, 1, 2), le(verneed, 2, 2), le(verneed, 1, 4), le(verneed, 16, 4), le(verneed, 0, 4);
  le(verneed, 0, 4), le(verneed, 0, 2), le(verneed, 2, 2), le(verneed, 11, 4), le(verneed, 16, 4);
  le(verneed, 0, 4), le(verneed, 0, 2), le(verneed, 3, 2), le(verneed, 22, 4), le(verneed, 0, 4);
  // The offsets are computed before anything is written. For glibc 2.38 the strings take 33 bytes
  // and the needs 48, so the section names start at 64 + 33 + 48 = 145 and the section headers at
  // 145 + 1 + 33 = 179.
  const std::uint64_t body = 64, namesAt = body + strings.size() + verneed.size();
  const std::uint64_t sectionsAt = namesAt + 1 + names.size();
  // The literal is split after \x7f because the E that follows is a hexadecimal digit and would be
  // read as part of the escape. The last three bytes say 64-bit, little-endian and format version
  // 1.
  std::string elf(
      "\x7f"
      "ELF\x02\x01\x01",
      7);
  elf.resize(16, '\0');
  // The rest of the 64-byte header: a shared object for inMachine, with no entry point and no
  // program headers.
  le(elf, 3, 2), le(elf, inMachine, 2), le(elf, 1, 4), le(elf, 0, 8), le(elf, 0, 8);
  // The section headers start at sectionsAt. The header's own size is 64, and the program header
  // size and count are zero.
  le(elf, sectionsAt, 8), le(elf, 0, 4), le(elf, 64, 2), le(elf, 0, 2), le(elf, 0, 2);
  // Four section headers of 64 bytes each, with the section names in number 3. These counts must
  // change along with the section calls below.
  le(elf, 64, 2), le(elf, 4, 2), le(elf, 3, 2);
  // The order has to be the one the offsets were computed for: strings, needs, a NUL, names.
  elf += strings + verneed + '\0' + names;
  // Appends one 64-byte section header to the end of the file, so it may be called only once
  // everything in front of sectionsAt is in place.
  auto section = [&](std::uint32_t inName, std::uint32_t inType, std::uint64_t inOffset,
                     std::uint64_t inSize, std::uint32_t inLink, std::uint32_t inInfo) {
    le(elf, inName, 4), le(elf, inType, 4), le(elf, 0, 8), le(elf, 0, 8), le(elf, inOffset, 8);
    le(elf, inSize, 8), le(elf, inLink, 4), le(elf, inInfo, 4), le(elf, 1, 8), le(elf, 0, 8);
  };
  // ELF keeps entry 0 empty, which makes the string table number 1, the needs number 2 and the
  // names number 3.
  section(0, 0, 0, 0, 0, 0);
  section(1, 3 /* SHT_STRTAB */, body, strings.size(), 0, 0);
  // The link value 1 points to the string table that the name offsets count in, and the info value
  // 1 is the number of need records.
  section(9, 0x6ffffffe /* SHT_GNU_verneed */, body + strings.size(), verneed.size(), 1, 1);
  section(24, 3, namesAt, 1 + names.size(), 0, 0);
  return elf;
}

constexpr std::uint16_t kAarch64 = 183, kX86_64 = 62;

TEST(ElfNeeds, ReadsMachineAndGlibcVersionOfAnyFile) {
  // A real program, built for the system the test runs on, shows that the name derived from an ELF
  // file is spelled as the system spells its own.
  auto own = ReadElfNeeds(ReadFile(BinDir() + "/pkl-launcher"));
  ASSERT_TRUE(own) << own.failure().Line();
  EXPECT_EQ(ElfMachineName(*own), PKLSystemDescription::current().machine);
  ASSERT_TRUE(HighestGlibcVersion(*own));

  auto foreign = ReadElfNeeds(ForeignElf(kAarch64, "2.38"));
  ASSERT_TRUE(foreign) << foreign.failure().Line();
  EXPECT_EQ(ElfMachineName(*foreign), "aarch64");
  EXPECT_EQ(HighestGlibcVersion(*foreign), "2.38");
  EXPECT_EQ(foreign->versions.size(), 2u);

  // Cut anywhere inside its tables, the file is refused, never read past its end.
  const std::string whole = ForeignElf(kX86_64, "2.4");
  // The file needs 2.17 and 2.4, and 2.17 is the higher because 17 is more than 4. Compared as
  // text, 2.4 would win.
  EXPECT_EQ(HighestGlibcVersion(*ReadElfNeeds(whole)), "2.17");
  // The cuts fall inside the magic bytes, inside the header, one byte before the header's end, and
  // inside the last section header.
  for (std::size_t size : {std::size_t{3}, std::size_t{20}, std::size_t{63}, whole.size() - 1}) {
    SCOPED_TRACE(size);
    auto cut = ReadElfNeeds(whole.substr(0, size));
    ASSERT_FALSE(cut);
    EXPECT_NE(cut.failure().detail, "");
  }
  EXPECT_FALSE(ReadElfNeeds("#!/bin/sh\n"));
}

TEST(Preflight, SystemFitsByMachineFamilyAndGlibcNumberByNumber) {
  struct Case {
    const char* architecture;
    const char* glibc;
    const char* machine;
    const char* systemGlibc;
    bool fits;
  };
  // A null pointer stands for a need the bundle did not record, which cannot cause a mismatch.
  // i686 on i586 and arm on armv7l fit as members of one family, and 2.4 fits a system with 2.34
  // because 4 is less than 34.
  const Case cases[] = {
      {"x86_64", "2.34", "x86_64", "2.34", true},    {"x86_64", "2.35", "x86_64", "2.34", false},
      {"x86_64", "2.4", "x86_64", "2.34", true},     {"aarch64", "2.17", "x86_64", "2.36", false},
      {"i686", nullptr, "i586", "2.36", true},       {"arm", nullptr, "armv7l", "2.36", true},
      {"x86_64", nullptr, "aarch64", "2.36", false}, {nullptr, "2.40", "x86_64", "2.39", false},
      {nullptr, nullptr, "riscv64", "2.36", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.architecture ? c.architecture : "-") + " " +
                 (c.glibc ? c.glibc : "-") + " on " + c.machine + " " + c.systemGlibc);
    // The fields of null pointers stay unset, so the function sees a missing value and not an
    // empty text.
    PKLBundleRequirements needs;
    if (c.architecture) needs.architecture = c.architecture;
    if (c.glibc) needs.glibcVersion = c.glibc;
    std::optional<std::string> text = PKLSystemMismatch(needs, {c.machine, c.systemGlibc});
    // No text means that the bundle fits.
    EXPECT_EQ(!text, c.fits);
    if (text) {
      // The text has to give both the machine and the glibc of the system, even where only one of
      // them is the obstacle.
      EXPECT_NE(
          text->find(std::string("this system has ") + c.machine + ", glibc " + c.systemGlibc),
          std::string::npos)
          << *text;
    }
  }
}

// Bundles whose recorded needs this system does not meet: the alert naming both, 126,
// and nothing unpacked anywhere.
TEST(Preflight, MismatchedSystemGivesTheAlertAnd126WithNothingUnpacked) {
  LaunchScene scene;
  const std::string data = scene / "data";
  MakeDirs(data + "/bin");
  // The probe leaves a record at PROBE_OUT when it runs, so a missing record shows that the
  // program was not started.
  WriteProbe(data + "/run");
  const PKLSystemDescription system = PKLSystemDescription::current();

  struct Case {
    const char* name;
    std::function<void(const std::string&)> prepare;  // on the bundle, or before packing
    const char* needs;
    const char* compression = "gzip";
  };
  // Entries with a prepare function pack the probe and edit the finished bundle; those without one
  // pack a foreign program, whose needs have to be found while packing.
  const Case cases[] = {
      {"EditedMachine",
       [](const std::string& bundle) {
         // The packed program itself would run here, so it is the recorded value alone that stops
         // the launch.
         SetInfoValue(bundle, PKLBundleLayout::kArchitectureKey, "sparc64");
       },
       "sparc64"},
      // A recorded text shown as pklpack list shows names: no line of its own.
      {"EditedMachineWithANewline",
       [](const std::string& bundle) {
         SetInfoValue(bundle, PKLBundleLayout::kArchitectureKey, "sparc64\npkl-launcher: forged");
       },
       "sparc64\\npkl-launcher: forged"},
      {"EditedGlibc",
       [](const std::string& bundle) {
         SetInfoValue(bundle, PKLBundleLayout::kGlibcVersionKey, "2.999");
       },
       "glibc 2.999 or newer"},
      {"ForeignProgram", nullptr, "aarch64, glibc 2.38 or newer"},
      {"ForeignProgramZstd", nullptr, "aarch64, glibc 2.38 or newer", "zstd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string payload = data;
    if (!c.prepare) {
      payload = scene / (std::string(c.name) + "-data");
      MakeDirs(payload);
      // Packed from a folder of its own, because this file next to the probe would change the
      // needs recorded for the edited cases.
      WriteFile(payload + "/tool", ForeignElf(kAarch64, "2.38"), 0755);
    }
    const std::string bundle =
        scene.Pack(c.name, {"--data", payload, "--exec", c.prepare ? "$Data$/run" : "$Data$/tool",
                            "--param", "p", "--compression", c.compression});
    if (c.prepare) {
      c.prepare(bundle);
    } else {
      // Checks first that packing recorded the foreign needs, so a later refusal rests on them.
      // The file names 2.17 as well, and only the higher version is recorded.
      RunResult info = Pklpack({"info", bundle});
      EXPECT_NE(info.out.find("\narchitecture: aarch64\nglibc: 2.38\n"), std::string::npos)
          << info.out;
    }
    RunOptions options = scene.Options();
    options.env["PROBE_OUT"] = scene / "probe.out";
    RunResult result = LaunchScene::Open(bundle, options);
    EXPECT_EQ(result.status, 126) << result.err;
    // Built once because the same sentence must appear twice: in the alert and in the launcher's
    // own line after it.
    const std::string text = std::string("This application needs ") + c.needs +
                             "; this system has " + system.machine + ", glibc " +
                             system.glibcVersion + ".";
    // The whole output is compared, so any extra line would fail the test, including one forged
    // through the newline in a recorded value.
    EXPECT_EQ(result.err, "This application cannot run on this system.\n" + text +
                              "\npkl-launcher: cannot run on this system: " + text + "\n");
    EXPECT_FALSE(Exists(scene / "probe.out"));
    // The user's temporary folder must hold neither a working folder nor remains of one: the
    // refusal comes before anything is unpacked.
    EXPECT_EQ(WorkingFolders(scene.UserTemp()), std::vector<std::string>{});
    EXPECT_EQ(Leftovers(scene.UserTemp()), std::vector<std::string>{});
  }
}

// What a launch in a private mount namespace with a tmpfs of inTmpSize as /tmp (and,
// with inHomeSize, one as HOME) gave, and what those places held afterwards.
struct SmallPlacesRun {
  // Stays at -1 until the report has been read, a value no exit status has.
  int status = -1;
  std::string err;
  std::vector<std::string> tmpLeft, homeLeft;
};

// Returns nothing and fills outSkip where the system does not allow such a run, so the caller can
// skip the test with that reason.
std::optional<SmallPlacesRun> RunWithSmallPlaces(const LaunchScene& inScene,
                                                 const std::string& inBundle, const char* inTmpSize,
                                                 const char* inHomeSize, std::string& outSkip) {
  if (geteuid() != 0) {
    outSkip = "mounting a tmpfs over /tmp needs root";
    return std::nullopt;
  }
  // A match at position 0 is a test for the beginning of the path. Under /tmp the bundle and the
  // report would vanish behind the new mount.
  if (StagingRoot().rfind("/tmp/", 0) == 0) {
    outSkip = "the staging folder lies in /tmp, which the test hides";
    return std::nullopt;
  }
  // Written by the child and read back here. It has to lie outside the two mounted places, because
  // their contents go away with the namespace.
  const std::string report = inScene / "small-places";
  RunOptions options = inScene.Options();
  // Without these two variables /tmp and the home are the only places left to the launcher, and
  // both can be made small.
  options.env["TMPDIR"] = std::nullopt;
  options.env["XDG_RUNTIME_DIR"] = std::nullopt;
  // The scene's runtime folder is the user's own and, unset here, no place the launcher uses.
  options.env["PROBE_OUT"] = inScene.RunDir() + "/probe.out";
  const std::string home = inScene.Home();
  // The namespace belongs to the child, so its mounts disappear when it ends and this process
  // keeps its own /tmp.
  int status = RunInChild([&]() {
    // The mounts are made private all the way down before anything is mounted, since a shared root
    // would pass the new /tmp on to the rest of the system. Failures to set up return 99, which is
    // kept apart from a failed test.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr))
      return 99;
    const std::string tmpOptions = std::string("size=") + inTmpSize + ",mode=1777";
    if (mount("tmpfs", "/tmp", "tmpfs", 0, tmpOptions.c_str()) != 0) return 99;
    if (inHomeSize) {
      // The new file system hides the home folder along with its owner and mode, so both are set
      // again. Otherwise an unprivileged launcher would find a home that belongs to root.
      const std::string owner = std::to_string(inScene.Uid());
      const std::string homeOptions =
          std::string("size=") + inHomeSize + ",mode=0700,uid=" + owner + ",gid=" + owner;
      if (mount("tmpfs", home.c_str(), "tmpfs", 0, homeOptions.c_str()) != 0) return 99;
    }
    // The launch and the listings below happen inside the child, because outside the namespace
    // /tmp is still the old one.
    RunResult result = LaunchScene::Open(inBundle, options);
    // The report starts with the status on a line of its own, then one line for each entry left
    // behind, then a line with two dashes, then the error output as it came.
    std::string text = std::to_string(result.status) + "\n";
    for (const std::string& entry : ListTree("/tmp")) text += "tmp " + entry + "\n";
    for (const std::string& entry : ListTree(home)) text += "home " + entry + "\n";
    WriteFile(report, text + "--\n" + result.err);
    return 0;
  });
  if (status == 99) {
    outSkip = std::string("cannot make a private mount namespace: ") + std::strerror(errno);
    return std::nullopt;
  }
  EXPECT_EQ(status, 0);
  if (status != 0) return std::nullopt;
  SmallPlacesRun run;
  const std::string text = ReadFile(report);
  // The error output comes last and is taken whole from three characters after this point, so its
  // own line breaks do not disturb the parsing.
  const std::size_t split = text.find("--\n");
  run.err = text.substr(split + 3);
  std::size_t at = text.find('\n');
  run.status = std::stoi(text.substr(0, at));
  // At the start of each round at stands on a newline, and the increment moves it to the next
  // line. With "0\n--\n" it goes from 1 to 2, which is where the separator starts, so no entry is
  // read.
  while (++at < split) {
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    (line.rfind("tmp ", 0) == 0 ? run.tmpLeft : run.homeLeft).push_back(line.substr(5));
    at = end;
  }
  return run;
}

// Run by root, and again by the unprivileged account, whose user temporary directory
// and cache are its own; with each compression of the payload.
class RoomBeforeWriting : public ::testing::TestWithParam<std::tuple<bool, const char*>> {
 protected:
  // The constructor runs before SetUp and cannot skip. If the account is missing the scene is made
  // without a user, and SetUp skips the test before using it.
  RoomBeforeWriting() : m_Scene(Unprivileged() ? UnprivilegedUser() : std::nullopt) {}

  static bool Unprivileged() { return std::get<0>(GetParam()); }

  void SetUp() override {
    if (Unprivileged() && !UnprivilegedUser()) GTEST_SKIP() << "needs root and the user pkltest";
    MakeDirs(m_Scene / "data");
    WriteProbe(m_Scene / "data/run");
    // 2 MiB that does not compress: more than the 1 MiB /tmp holds.
    WriteFile(m_Scene / "data/noise.bin", RandomBytes(2 << 20, 17));
    // The noise stays about as large in the bundle with either compression, so each parameter
    // tests the same lack of room.
    m_Bundle = m_Scene.Pack("Large", {"--data", m_Scene / "data", "--exec", "$Data$/run", "--param",
                                      "p", "--compression", std::get<1>(GetParam())});
  }

  LaunchScene m_Scene;
  std::string m_Bundle;
};

// Only /tmp is made small here. The home stays on its usual file system and has to take the
// payload.
TEST_P(RoomBeforeWriting, PayloadLargerThanTmpRunsFromTheHomeCache) {
  std::string skip;
  std::optional<SmallPlacesRun> run = RunWithSmallPlaces(m_Scene, m_Bundle, "1m", nullptr, skip);
  if (!run) GTEST_SKIP() << skip;
  EXPECT_EQ(run->status, 0) << run->err;
  const ProbeRecord record = ReadProbeRecord(m_Scene.RunDir() + "/probe.out");
  // argv[0] of the probe shows where it was unpacked: a working folder in the cache of the home.
  EXPECT_EQ(record.argv0.rfind(m_Scene.Home() + "/.cache/pkl/VeltoPKL_TEMP.", 0), 0u)
      << record.argv0;
  // The output must begin with the skipped place, the first candidate, followed by the reason.
  EXPECT_EQ(
      run->err.rfind("pkl-launcher: skipped /tmp/pkl-" + std::to_string(m_Scene.Uid()) + ": ", 0),
      0u)
      << run->err;
  EXPECT_NE(run->err.find(" free, "), std::string::npos) << run->err;
  EXPECT_NE(run->err.find(" needed (no room for the payload)\n"), std::string::npos) << run->err;
  // A single line in all: a successful launch tells of the skipped place once and shows no alert.
  EXPECT_EQ(std::count(run->err.begin(), run->err.end(), '\n'), 1) << run->err;
  // Nothing was made in /tmp.
  EXPECT_EQ(run->tmpLeft, std::vector<std::string>{});
}

TEST_P(RoomBeforeWriting, PayloadLargerThanEveryPlaceGives74WithNothingWritten) {
  std::string skip;
  // The home is also a file system of 1 MiB, so the payload of more than 2 MiB fits in neither
  // place.
  std::optional<SmallPlacesRun> run = RunWithSmallPlaces(m_Scene, m_Bundle, "1m", "1m", skip);
  if (!run) GTEST_SKIP() << skip;
  EXPECT_EQ(run->status, 74) << run->err;
  EXPECT_FALSE(Exists(m_Scene.RunDir() + "/probe.out"));
  EXPECT_EQ(run->err.rfind("The files of this application could not be extracted.", 0), 0u)
      << run->err;
  // The alert gives the unpacked size once and then lists the places, starting with the one tried
  // first.
  EXPECT_NE(run->err.find("\nUnpacked, this application takes 2.0 MB in 3 files and folders; "
                          "no place had the room: /tmp/pkl-" +
                          std::to_string(m_Scene.Uid()) + ": "),
            std::string::npos)
      << run->err;
  // The second place follows after a semicolon in the same sentence, so the user sees each place
  // that was tried.
  EXPECT_NE(run->err.find("; " + m_Scene.Home() + "/.cache/pkl: "), std::string::npos) << run->err;
  // The launcher's own line repeats the places after the alert, beginning again with the one under
  // /tmp.
  EXPECT_NE(run->err.find("\npkl-launcher: no room to unpack the payload: /tmp/pkl-" +
                          std::to_string(m_Scene.Uid()) + ": "),
            std::string::npos)
      << run->err;
  EXPECT_EQ(run->tmpLeft, std::vector<std::string>{});
  // Even .cache must not be there: the room is measured before a folder is made, so a refused
  // launch leaves the home as it was.
  EXPECT_EQ(run->homeLeft, std::vector<std::string>{});
}

// Two accounts and two compressions run each test four times.
INSTANTIATE_TEST_SUITE_P(Users, RoomBeforeWriting,
                         ::testing::Combine(::testing::Values(false, true),
                                            ::testing::Values("gzip", "zstd")),
                         [](const ::testing::TestParamInfo<std::tuple<bool, const char*>>& inInfo) {
                           // Gives names such as Root_gzip and Unprivileged_zstd, made of the
                           // letters and underscores that a test name may contain.
                           return std::string(std::get<0>(inInfo.param) ? "Unprivileged" : "Root") +
                                  "_" + std::get<1>(inInfo.param);
                         });

}  // namespace
