// Extract against hostile, damaged and impossible input: every case gives false (or,
// for set-ID bits, a file without them) and leaves everything outside the
// destination as it was.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "PKLStandard/Linux/CPKLUtil.h"
#include "tests/support/HandMadeArchive.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TreeSnapshot.h"

using veltomark_pkl::CPKLUtil;

namespace pkltest {
namespace {

// A scratch folder with the destination W and a sentinel folder S beside it.
class HostileArchive : public ::testing::Test {
 protected:
  // The baseline is taken last, once S and the empty W exist, so it covers the whole scratch
  // folder as a test finds it. Anything a test adds to the folder itself, such as the archive, has
  // to be left out again in ExpectOutsideUntouched.
  void SetUp() override {
    MakeDirs(m_Dir / "S/inner");
    WriteFile(m_Dir / "S/target", "original");
    WriteFile(m_Dir / "S/inner/file", "inner");
    MakeDirs(m_Dir / "W");
    m_Sentinel = Snapshot(m_Dir / "S");
    m_Around = ListTree(m_Dir.path());
  }

  // Nothing beside W changed, and nothing appeared outside it.
  void ExpectOutsideUntouched() {
    // Two checks cover each other's gaps. The snapshot of S notices a changed file, such as target
    // turning from "original" to "pwned", while the listing notices a new name beside S and W,
    // which the snapshot of S alone would miss.
    EXPECT_EQ(Differences(m_Sentinel, Snapshot(m_Dir / "S")), "");
    // rfind with position 0 asks whether the path begins with "W/", so W and its content drop out
    // of both lists. The name "archive" is left out of this list alone, because the file did not
    // exist yet when SetUp made the other.
    std::vector<std::string> now;
    for (const std::string& path : ListTree(m_Dir.path()))
      if (path.rfind("W/", 0) != 0 && path != "archive") now.push_back(path);
    std::vector<std::string> before;
    for (const std::string& path : m_Around)
      if (path.rfind("W/", 0) != 0) before.push_back(path);
    EXPECT_EQ(now, before);
  }

  TempDir m_Dir;
  TreeSnapshot m_Sentinel;
  std::vector<std::string> m_Around;
};

// W is not emptied between cases, so whatever one case leaves there, such as the link out, is
// still present for the next. The check on S and the listing therefore runs after each extraction,
// under the name of its case.
TEST_F(HostileArchive, RefusesWhatWouldReachOutsideTheDestination) {
  const std::string s = m_Dir / "S";
  struct Case {
    const char* name;
    std::vector<Entry> entries;
  };
  // The order of entries matters: a link comes before the entry that goes through it, so it may
  // already be on disk when that entry is handled. "a/../../S/target" looks harmless at its start,
  // but the first ".." only undoes a and the second leaves W, which ends at S/target.
  const std::vector<Case> cases = {
      {"absolute path", {File(s + "/target", "pwned")}},
      {"absolute new file", {File(s + "/new", "pwned")}},
      {"dot-dot escape", {File("../S/target", "pwned")}},
      {"dot-dot inside", {File("a/../../S/target", "pwned")}},
      {"file through a symlink", {Symlink("out", "../S"), File("out/target", "pwned")}},
      {"file through an absolute symlink", {Symlink("out", s), File("out/inner/file", "pwned")}},
      {"folder through a symlink", {Symlink("out", s), Folder("out/newdir")}},
      {"hardlink to an outside path", {Hardlink("h", "../S/target")}},
      {"hardlink to an absolute path", {Hardlink("h", s + "/target", "pwned")}},
      {"hardlink through a symlink with data",
       {Symlink("out", s), Hardlink("h", "out/target", "pwned")}},
      {"symlink then hardlink then write",
       {Symlink("out", s), Hardlink("h", "out/target"), File("h", "pwned")}},
      {"character device", {Special(AE_IFCHR, "dev")}},
      {"block device", {Special(AE_IFBLK, "blk")}},
      {"fifo", {Special(AE_IFIFO, "fifo")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeArchive(m_Dir / "archive", c.entries);
    EXPECT_FALSE(CPKLUtil::Extract(m_Dir / "archive", m_Dir / "W"));
    ExpectOutsideUntouched();
    struct stat st;
    // lstat looks at the name itself and follows no link, so a nonzero result means that no node
    // of that name was made in W.
    for (const char* special : {"dev", "blk", "fifo"})
      EXPECT_NE(lstat((m_Dir / "W/" + special).c_str(), &st), 0) << special;
  }
}

// The refused entry stands between two good ones. "before" shows that earlier work is not undone,
// "after" that unpacking goes on past a refusal, and the false result that the refusal is still
// reported at the end.
TEST_F(HostileArchive, GoodEntriesAroundARefusedOneAreStillUnpacked) {
  MakeArchive(m_Dir / "archive",
              {File("before", "1"), File("../S/target", "pwned"), File("after", "2")});
  EXPECT_FALSE(CPKLUtil::Extract(m_Dir / "archive", m_Dir / "W"));
  ExpectOutsideUntouched();
  EXPECT_EQ(ReadFile(m_Dir / "W/before"), "1");
  EXPECT_EQ(ReadFile(m_Dir / "W/after"), "2");
}

// Dropping these bits is not a failure, so Extract gives true here, unlike for the refused entries
// above. The sticky bit is neither of the two and has to survive.
TEST_F(HostileArchive, StripsSetUserAndSetGroupIdBits) {
  MakeArchive(m_Dir / "archive", {File("suid", "x", 04755), File("sgid", "x", 02755),
                                  Folder("sgid-dir", 02775), File("sticky-kept", "x", 01755)});
  EXPECT_TRUE(CPKLUtil::Extract(m_Dir / "archive", m_Dir / "W"));
  struct stat st;
  // 04755 without the set-user bit is 0755, and 02775 without the set-group bit is 0775. The group
  // write bit in 0775 also shows that the recorded mode is not narrowed by a umask such as 022.
  const std::pair<const char*, mode_t> expected[] = {
      {"suid", 0755}, {"sgid", 0755}, {"sgid-dir", 0775}, {"sticky-kept", 01755}};
  for (const auto& [name, mode] : expected) {
    ASSERT_EQ(lstat((m_Dir / "W/" + name).c_str(), &st), 0) << name;
    // The mask 07777 drops the file type but keeps the set-ID and sticky bits. With 0777 a set-ID
    // bit left on the file would go unnoticed.
    EXPECT_EQ(st.st_mode & 07777, mode) << name;
  }
}

// The link out leads to S by an absolute path and is still accepted: making a link changes nothing
// at its target. What the first test refuses is an entry that is written through such a link.
TEST_F(HostileArchive, LinksInsideTheDestinationAreKept) {
  MakeArchive(m_Dir / "archive", {Folder("d"), File("d/f", "content"), Hardlink("./d/h", "./d/f"),
                                  Symlink("out", m_Dir / "S"), Symlink("rel", "d/f")});
  EXPECT_TRUE(CPKLUtil::Extract(m_Dir / "archive", m_Dir / "W"));
  ExpectOutsideUntouched();
  struct stat a, b;
  ASSERT_EQ(stat((m_Dir / "W/d/f").c_str(), &a), 0);
  ASSERT_EQ(stat((m_Dir / "W/d/h").c_str(), &b), 0);
  // Equal inode numbers show that h is a second name of f and not a copy. The entries are named
  // "./d/h" and "./d/f", so a leading "./" must not keep the link from finding its target.
  EXPECT_EQ(a.st_ino, b.st_ino);
  EXPECT_EQ(ReadFile(m_Dir / "W/rel"), "content");
}

// A valid gzip-compressed archive of random (incompressible) content.
std::string MakeGoodArchive(const TempDir& inDir, size_t inBytes) {
  // The fixed seed gives the same bytes in every run. As they do not compress, the archive is
  // about as long as its content, and its middle lies within the data of Data/a.
  const std::string content = RandomBytes(inBytes, 42);
  MakeArchive(inDir / "good.tgz",
              {Folder("Data"), File("Data/a", content), File("Data/b", "small")}, true);
  return ReadFile(inDir / "good.tgz");
}

TEST(BrokenArchive, DamagedTruncatedAndNonArchivesGiveFalse) {
  TempDir dir;
  std::string good = MakeGoodArchive(dir, 300000);
  std::string flipped = good;
  // XOR with a value other than zero changes a byte whatever it held, so all eight bytes differ
  // from the good archive.
  for (size_t i = good.size() / 2; i < good.size() / 2 + 8; ++i) flipped[i] ^= 0x5a;
  // A head overwritten with zeros reads as a tar end marker over the rest.
  std::string zeroedHead = std::string(4096, '\0') + good.substr(4096);
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Gzip ends with a checksum and the length of the content, four bytes each, so "truncated
  // trailer" loses just the length while all the data is there. The last case keeps the first ten
  // bytes of good.tgz, which is gzip's fixed header with no data after it.
  const Case cases[] = {
      {"flipped bytes", flipped},
      {"head zeroed", zeroedHead},
      {"truncated in the middle", good.substr(0, good.size() / 2)},
      {"truncated trailer", good.substr(0, good.size() - 4)},
      {"text file", "this is not an archive\n"},
      {"empty file", ""},
      {"gzip of text", ReadFile(dir / "good.tgz").substr(0, 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / "in", c.bytes);
    // Each case has its own destination, named after it. The check for "W-text file" below relies
    // on this naming.
    std::string w = dir / (std::string("W-") + c.name);
    EXPECT_FALSE(CPKLUtil::Extract(dir / "in", w));
  }
  EXPECT_FALSE(CPKLUtil::Extract(dir / "missing", dir / "W-missing"));
  EXPECT_FALSE(Exists(dir / "W-missing")) << "destination made for a missing archive";
  EXPECT_FALSE(Exists(dir / "W-text file")) << "destination made for a non-archive";

  // An empty tar (its end marker alone) is still a complete archive.
  WriteFile(dir / "empty.tar", std::string(10240, '\0'));
  // A tar ends with two zero blocks of 512 bytes, and 10240 bytes are twenty such blocks. Unlike
  // the zeroed head above, nothing follows them, so the result is true.
  EXPECT_TRUE(CPKLUtil::Extract(dir / "empty.tar", dir / "W-empty-tar"));
}

TEST(BrokenArchive, AFullDiskGivesFalse) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  TempDir dir;
  // 3 MiB of content that does not compress cannot fit the 1 MiB file system mounted below. The
  // archive itself lies outside that mount, so it is the unpacking that runs out of room.
  MakeGoodArchive(dir, 3 << 20);
  MakeDirs(dir / "small");
  if (mount("tmpfs", (dir / "small").c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  bool oneLarge = CPKLUtil::Extract(dir / "good.tgz", dir / "small/W");
  // Many small files, written beside the reading thread.
  std::vector<Entry> many;
  // 40 files of 100000 bytes make 4000000 bytes. Even an empty mount of 1048576 bytes would hold
  // ten of them and fail at the eleventh.
  for (int i = 0; i < 40; ++i)
    many.push_back(File("Data/f" + std::to_string(i), std::string(100000, static_cast<char>(i))));
  MakeArchive(dir / "many.tgz", many, true);
  bool manySmall = CPKLUtil::Extract(dir / "many.tgz", dir / "small/W2");
  // Both results are held in variables and checked after the unmount, so the mount is gone before
  // dir goes out of scope. MNT_DETACH takes it out of the tree even if something still uses it.
  umount2((dir / "small").c_str(), MNT_DETACH);
  EXPECT_FALSE(oneLarge);
  EXPECT_FALSE(manySmall);
}

}  // namespace
}  // namespace pkltest
