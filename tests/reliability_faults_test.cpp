// Faults around a launch: a full disk, resources that cannot be read, a program that
// locks its own folder away before it ends, and payloads of many files or of one
// very large file. Every case ends with the documented status and leaves nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>

#include "tests/reliability/ReliabilitySupport.h"
#include "tests/support/InfoEdit.h"

using pklrel::Field;
using pklrel::Scene;
using pklrel::Script;
using pkltest::RandomBytes;

namespace {

void ExpectNoLeftovers(const Scene& inScene, const std::string& inUserTemp) {
  EXPECT_TRUE(pklrel::Leftovers(inUserTemp).empty())
      << "left in " << inUserTemp << ": " << pklrel::Join(pklrel::Leftovers(inUserTemp));
  EXPECT_TRUE(pklrel::Entries(inScene.RunDir()).empty())
      << "written to XDG_RUNTIME_DIR: " << pklrel::Join(pklrel::Entries(inScene.RunDir()));
  EXPECT_TRUE(pklrel::Entries(inScene.Home()).empty())
      << "written to HOME: " << pklrel::Join(pklrel::Entries(inScene.Home()));
}

// A full disk during the payload step: its files do not fit, many small ones or one
// large one. The program must not start, the status is 74, the line and the alert
// say that the disk is full and where, and the small file system is empty again
// afterwards.
TEST(ReliabilityFaults, FullDiskEndsWith74AndLeavesNothing) {
  PKLREL_REQUIRE_TOOLS();
  if (!pklrel::IsRoot()) GTEST_SKIP() << "mounting a tmpfs needs root";
  struct Case {
    const char* name;
    std::function<void(const std::string&)> fill;
  };
  const Case cases[] = {
      // 24 MiB of a repeated block packs into little: the archive fits, its files do
      // not. (Zeros would not do: they are unpacked as holes.)
      {"files",
       [](const std::string& data) {
         std::string block = RandomBytes(1024, 5), content;
         while (content.size() < (24u << 20)) content += block;
         pkltest::WriteFile(data + "/pattern.bin", content);
       }},
      // 6 MiB that does not compress: the one file does not fit.
      {"archive",
       [](const std::string& data) {
         pkltest::WriteFile(data + "/noise.bin", RandomBytes(6 << 20, 7));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    std::string bundle =
        scene.MakeBundle(std::string("Full") + c.name, {{"run", Script("ran"), 0755}}, "run",
                         std::string("rel.full.") + c.name, "p", c.fill);
    // Without the recorded size the launcher meets the full disk while unpacking.
    pkltest::ForgetPayloadSize(bundle);
    std::string small = scene.Root() + "/small";
    pklrel::TmpfsMount mount(small, "size=4m,mode=1777");
    if (!mount.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (no CAP_SYS_ADMIN?)";

    auto result = scene.Launch(bundle, {{"TMPDIR", small}});
    EXPECT_EQ(result.status, 74) << result.err;
    EXPECT_NE(result.err.find(": the disk is full (no room left in " + small + "/pkl-0/"),
              std::string::npos)
        << result.err;
    EXPECT_FALSE(scene.HasReport("ran"))
        << "the program started on a damaged payload: " << scene.Report("ran");
    ExpectNoLeftovers(scene, small + "/pkl-0");
    for (const auto& rel : pkltest::ListTree(small)) {
      EXPECT_TRUE(rel == "pkl-0/" || pklrel::IsLockFile(small + "/pkl-0", rel.substr(6)))
          << "left on the full disk: " << rel;
    }
  }
}

// Resources the user may not read. The payload is there but cannot be unpacked: 74,
// nothing started. The information archive's failure is not detected: the scan of
// the payload folder finds the program, which starts without an argument.
TEST(ReliabilityFaults, UnreadableResources) {
  PKLREL_REQUIRE_TOOLS();
  auto user = pkltest::UnprivilegedUser();
  if (!user) GTEST_SKIP() << "needs root and the user pkltest (root reads every file)";
  // More than one block, so decoding really reads it.
  auto fill = [](const std::string& data) {
    pkltest::WriteFile(data + "/noise.bin", RandomBytes(64 << 10, 3));
  };
  {
    SCOPED_TRACE("payload unreadable");
    Scene scene(user);
    std::string bundle = scene.MakeBundle("NoData", {{"run", Script("ran"), 0755}}, "run",
                                          "rel.unread.data", "p", fill);
    chmod((bundle + "/Contents/Resources/Data.datx").c_str(), 0);
    auto result = scene.Launch(bundle);
    EXPECT_EQ(result.status, 74) << result.err;
    EXPECT_NE(result.err.find("Data.datx: permission denied\n"), std::string::npos) << result.err;
    EXPECT_FALSE(scene.HasReport("ran"));
    ExpectNoLeftovers(scene, scene.UserTemp());
  }
  {
    SCOPED_TRACE("information unreadable");
    Scene scene(user);
    std::string bundle = scene.MakeBundle("NoInfo", {{"run", Script("ran"), 0755}}, "run",
                                          "rel.unread.info", "p", fill);
    chmod((bundle + "/Contents/Resources/Info.datx").c_str(), 0);
    auto result = scene.Launch(bundle);
    EXPECT_EQ(result.status, 0) << result.err;
    std::string report = scene.Report("ran");
    EXPECT_NE(Field(report, "path").find("/Data/run"), std::string::npos) << report;
    EXPECT_EQ(Field(report, "arg"), "") << "the scan gives no argument";
    ExpectNoLeftovers(scene, scene.UserTemp());
  }
}

// The program takes every permission off its own folders before it ends; the
// launcher still removes the whole working folder. As root and as a plain user.
TEST(ReliabilityFaults, ProgramLocksItsFolderAway) {
  PKLREL_REQUIRE_TOOLS();
  std::vector<std::optional<uid_t>> users = {std::nullopt};
  if (auto user = pkltest::UnprivilegedUser()) users.push_back(user);
  for (const auto& user : users) {
    SCOPED_TRACE(user ? "as pkltest" : "as the test's user");
    Scene scene(user);
    const std::string body =
        "d=$(dirname \"$0\")\n"
        "chmod 000 \"$d/sub/deeper\" \"$d/sub\" \"$d/file\"\n"
        "chmod 000 \"$d\" \"$d/..\"\n"
        "exit 3\n";
    std::string bundle = scene.MakeBundle(
        "Locked",
        {{"run", Script("ran", body), 0755}, {"file", "x"}, {"sub/deeper/f", "y"}, {"sub/g", "z"}},
        "run", "rel.locked");
    auto result = scene.Launch(bundle);
    EXPECT_EQ(result.status, 3) << result.err;
    EXPECT_TRUE(scene.HasReport("ran"));
    ExpectNoLeftovers(scene, scene.UserTemp());
  }
}

// A payload of very many small files unpacks completely and is removed completely.
TEST(ReliabilityFaults, HundredThousandSmallFiles) {
  PKLREL_REQUIRE_TOOLS();
  const long count = pklrel::Scaled(20000, 100000);
  Scene scene;
  auto fill = [count](const std::string& data) {
    for (long folder = 0; folder * 1000 < count; ++folder) {
      std::string dir = data + "/many/" + std::to_string(folder);
      pkltest::MakeDirs(dir);
      for (long i = folder * 1000; i < std::min(count, (folder + 1) * 1000); ++i)
        pkltest::WriteFile(dir + "/" + std::to_string(i), std::to_string(i));
    }
  };
  const std::string body =
      "echo \"count=$(find \"$(dirname \"$0\")/many\" -type f | wc -l)\" >> \"$out\"\n";
  std::string bundle =
      scene.MakeBundle("Many", {{"run", Script("ran", body), 0755}}, "run", "rel.many", "p", fill);
  auto result = scene.Launch(bundle, {}, 1200);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(Field(scene.Report("ran"), "count"), std::to_string(count));
  ExpectNoLeftovers(scene, scene.UserTemp());
}

// One file larger than 4 GiB in the long run (64 MiB in `make test`): it arrives
// with its size and its bytes at the start, past 4 GiB and at the end.
TEST(ReliabilityFaults, VeryLargeFile) {
  PKLREL_REQUIRE_TOOLS();
  const off_t size = pklrel::LongRun() ? (off_t{5} << 30) : (off_t{64} << 20);
  const off_t middle = pklrel::LongRun() ? (off_t{4} << 30) + 3 : size / 2;
  Scene scene;
  struct statvfs fs;
  if (statvfs(scene.Root().c_str(), &fs) == 0 &&
      static_cast<double>(fs.f_bavail) * fs.f_frsize < 2.5 * static_cast<double>(size) + (1 << 30))
    GTEST_SKIP() << "not enough free space for a file of " << size << " bytes";
  auto fill = [&](const std::string& data) {
    int fd = open((data + "/big.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "HEAD", 4, 0), 4);
    ASSERT_EQ(pwrite(fd, "MIDL", 4, middle), 4);
    ASSERT_EQ(pwrite(fd, "TAIL", 4, size - 4), 4);
    close(fd);
  };
  auto at = [](off_t offset) {
    return "$(dd if=\"$f\" bs=4 count=1 iflag=skip_bytes skip=" + std::to_string(offset) +
           " 2>/dev/null)";
  };
  const std::string body =
      "f=\"$(dirname \"$0\")/big.bin\"\n"
      "{ echo \"size=$(stat -c %s \"$f\")\"; echo \"head=" +
      at(0) + "\"; echo \"mid=" + at(middle) + "\"; echo \"tail=" + at(size - 4) +
      "\"; } >> \"$out\"\n";
  std::string bundle =
      scene.MakeBundle("Big", {{"run", Script("ran", body), 0755}}, "run", "rel.big", "p", fill);
  auto result = scene.Launch(bundle, {}, 3600);
  EXPECT_EQ(result.status, 0) << result.err;
  std::string report = scene.Report("ran");
  EXPECT_EQ(Field(report, "size"), std::to_string(size)) << report;
  EXPECT_EQ(Field(report, "head"), "HEAD");
  EXPECT_EQ(Field(report, "mid"), "MIDL");
  EXPECT_EQ(Field(report, "tail"), "TAIL");
  ExpectNoLeftovers(scene, scene.UserTemp());
}

}  // namespace
