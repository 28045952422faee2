// Compress and Extract: round trips that keep everything, archives made by other
// tools, failures of Compress, and the promises about threads and the current folder.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "PKLStandard/Linux/CPKLUtil.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TreeSnapshot.h"

using veltomark_pkl::CPKLUtil;

namespace pkltest {
namespace {

// WriteFile that makes the parent folders first.
void Put(const std::string& inPath, const std::string& inContent, mode_t inMode = 0644) {
  // The parent is the text before the last slash, so "x/Data/f" makes x/Data. inPath must contain
  // a slash, since without one the whole path would be taken for the folder.
  MakeDirs(inPath.substr(0, inPath.rfind('/')));
  WriteFile(inPath, inContent, inMode);
}

// Sets access and modification time alike. A failed ASSERT returns from this helper alone, so the
// test is marked as failed but its caller goes on.
void SetTime(const std::string& inPath, time_t inSeconds, long inNanoseconds) {
  struct timespec times[2] = {{inSeconds, inNanoseconds}, {inSeconds, inNanoseconds}};
  // Without AT_SYMLINK_NOFOLLOW the time would go to a link's target, and the call would fail for
  // a link that leads nowhere, such as "dangling".
  ASSERT_EQ(utimensat(AT_FDCWD, inPath.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << inPath;
}

// Gives false instead of failing the test, because a file system may not support user attributes.
// The caller decides what to leave out.
bool SetXattr(const std::string& inPath, const std::string& inName, const std::string& inValue) {
  return setxattr(inPath.c_str(), inName.c_str(), inValue.data(), inValue.size(), 0) == 0;
}

// A folder "Data" with every kind of thing Compress keeps. Times are set last,
// deepest first, so that folder times are not disturbed by their content.
void BuildRichTree(const std::string& inData, bool& outXattrs) {
  MakeDirs(inData + "/nested/deeper/deepest");
  MakeDirs(inData + "/empty");
  Put(inData + "/run.sh", "#!/bin/sh\necho hi\n", 0755);
  Put(inData + "/secret", "private", 0600);
  Put(inData + "/plain.txt", std::string(100000, 'x') + "end", 0644);
  Put(inData + "/nested/deeper/deepest/leaf", "leaf", 0640);
  Put(inData + "/with space", "space", 0644);
  // The names from here on are hard to carry in an archive: a line break, bytes that are not valid
  // UTF-8, valid UTF-8 beyond ASCII, and 150 characters without a slash, which is more than the
  // 100 bytes of the name field in a tar header.
  Put(inData + "/new\nline", "newline", 0644);
  Put(inData + "/bad\xff\xfe byte", "binary name", 0644);
  Put(inData + "/caf\xc3\xa9", "utf-8 name", 0644);
  Put(inData + "/" + std::string(150, 'n'), "long name", 0644);
  Put(inData + "/empty-file", "", 0644);
  ASSERT_EQ(symlink("nested/deeper/deepest/leaf", (inData + "/to-leaf").c_str()), 0);
  // The target counts from the link's own folder: up from nested/deeper by two steps is Data, so
  // the link reaches Data/plain.txt. The next link has no target at all and must be kept as it is.
  ASSERT_EQ(symlink("../../plain.txt", (inData + "/nested/deeper/up").c_str()), 0);
  ASSERT_EQ(symlink("does/not/exist", (inData + "/dangling").c_str()), 0);
  // plain.txt now has three names, one of them in another folder, so a hard link across folders is
  // covered too.
  ASSERT_EQ(link((inData + "/plain.txt").c_str(), (inData + "/nested/hard").c_str()), 0);
  ASSERT_EQ(link((inData + "/plain.txt").c_str(), (inData + "/hard2").c_str()), 0);
  // The chain stops at the first attribute that is refused, and one refusal turns off the whole
  // comparison of attributes. The length 5 is given because the value begins with a zero byte,
  // where a plain C string would end.
  outXattrs = SetXattr(inData + "/plain.txt", "user.origin", "test") &&
              SetXattr(inData + "/nested", "user.folder", std::string("\0bin\xff", 5)) &&
              SetXattr(inData + "/run.sh", "user.empty", "");
  std::vector<std::string> all = ListTree(inData);
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    // ListTree marks folders with a trailing slash, which is taken off first. The time then
    // depends on the length of the path: "run.sh" has 6 characters and gets 1600000006. The three
    // names of plain.txt share one inode, so the time set last holds for all of them.
    std::string rel = *it;
    if (rel.back() == '/') rel.pop_back();
    SetTime(inData + "/" + rel, 1600000000 + static_cast<time_t>(rel.size()), 123456789);
  }
  // The listing is relative to Data and does not name Data itself, so its time is set here, after
  // everything in it.
  SetTime(inData, 1500000000, 5);
}

TEST(ArchiveRoundTrip, KeepsContentModesLinksTimesAndXattrs) {
  TempDir dir;
  std::string data = dir / "src/Data";
  bool xattrs = false;
  BuildRichTree(data, xattrs);
  ASSERT_TRUE(CPKLUtil::Compress(data, dir / "out.tgz"));

  std::string head = ReadFile(dir / "out.tgz").substr(0, 2);
  EXPECT_EQ(head, "\x1f\x8b") << "not gzip";
  // By default tar prints unusual bytes as escapes. Literal quoting keeps \xff and \xfe as they
  // are, so that the search below can find the name.
  RunResult listed = pkltest::Run({"/bin/tar", "--quoting-style=literal", "-tzf", dir / "out.tgz"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("Data/bad\xff\xfe byte"), std::string::npos) << listed.out;

  ASSERT_TRUE(CPKLUtil::Extract(dir / "out.tgz", dir / "W"));
  EXPECT_EQ(ListTree(dir / "W").front(), "Data/");
  TreeCompare compare;
  // Attributes are compared just where all of them could be set on the source; elsewhere the rest
  // of the comparison still counts.
  compare.xattrs = xattrs;
  EXPECT_EQ(Differences(Snapshot(data), Snapshot(dir / "W/Data"), compare), "");
  if (!xattrs) GTEST_LOG_(INFO) << "user.* xattrs unsupported here; not compared";
  // Reading through the links shows that they work at the new place, beyond having the same target
  // text.
  EXPECT_EQ(ReadFile(dir / "W/Data/to-leaf"), "leaf");
  EXPECT_EQ(ReadFile(dir / "W/Data/nested/deeper/up").substr(0, 3), "xxx");
}

TEST(ArchiveRoundTrip, TopLevelIsTheFolderOwnName) {
  TempDir dir;
  Put(dir / "a.txt", "outside");
  MakeDirs(dir / "Data/sub");
  Put(dir / "Data/sub/f", "f");
  // The four spellings mean the same folder. Taking the text after the last slash would give an
  // empty name for "Data/" and "." for "Data/.", so the name has to come from the folder that is
  // meant.
  for (const std::string& given : {dir / "Data", dir / "Data/", dir / "Data/.", dir / "Data//"}) {
    SCOPED_TRACE(given);
    TempDir out;
    ASSERT_TRUE(CPKLUtil::Compress(given, out / "a.tgz"));
    ASSERT_TRUE(CPKLUtil::Extract(out / "a.tgz", out / "W"));
    EXPECT_EQ(ListTree(out / "W"), (std::vector<std::string>{"Data/", "Data/sub/", "Data/sub/f"}));
  }
}

// The output file lies in the folder being packed, so a walk over Data can meet it while it is
// still being written. The archive must hold f and no entry for self.tgz.
TEST(ArchiveRoundTrip, ArchiveWrittenInsideItsSourceLeavesItselfOut) {
  TempDir dir;
  Put(dir / "Data/f", "f");
  ASSERT_TRUE(CPKLUtil::Compress(dir / "Data", dir / "Data/self.tgz"));
  ASSERT_TRUE(CPKLUtil::Extract(dir / "Data/self.tgz", dir / "W"));
  EXPECT_EQ(ListTree(dir / "W"), (std::vector<std::string>{"Data/", "Data/f"}));
}

TEST(ArchiveRoundTrip, ExtractMakesAMissingDestinationWithItsParents) {
  TempDir dir;
  Put(dir / "Data/f", "f");
  ASSERT_TRUE(CPKLUtil::Compress(dir / "Data", dir / "a.tgz"));
  // None of x, x/y and x/y/W exists yet, so three levels have to be made.
  ASSERT_TRUE(CPKLUtil::Extract(dir / "a.tgz", dir / "x/y/W"));
  EXPECT_EQ(ReadFile(dir / "x/y/W/Data/f"), "f");
}

// Runs inBody in a child process (optionally as another user) and gives its result.
bool InChild(const std::function<bool()>& inBody, std::optional<uid_t> inUid = std::nullopt) {
  pid_t pid = fork();
  if (pid == 0) {
    // The order is fixed: once setuid has given up root, the process may no longer change its
    // groups. The user's number serves as the group number too.
    if (inUid && (setgroups(0, nullptr) != 0 || setgid(*inUid) != 0 || setuid(*inUid) != 0))
      _exit(3);
    // _exit ends the child without running destructors or exit handlers, so the copies of the
    // test's objects, such as its TempDir, are not torn down in the child while the parent still
    // uses the folder.
    _exit(inBody() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child that was killed by a signal counts as false, as does any exit status but 0.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(ArchiveCompress, FailsWithoutLeavingAnything) {
  TempDir dir;
  Put(dir / "Data/f", "f");
  MakeDirs(dir / "out");
  EXPECT_FALSE(CPKLUtil::Compress(dir / "missing", dir / "out/a.tgz"));
  EXPECT_FALSE(CPKLUtil::Compress(dir / "Data/f", dir / "out/a.tgz")) << "a file is no folder";
  EXPECT_FALSE(CPKLUtil::Compress(dir / "Data", dir / "no/such/folder/a.tgz"));
  MakeDirs(dir / "out/taken");
  // Here the path of the archive is already a folder. That folder must survive, which the listing
  // below shows along with the absence of any partial file from the earlier calls.
  EXPECT_FALSE(CPKLUtil::Compress(dir / "Data", dir / "out/taken"));
  EXPECT_EQ(ListTree(dir / "out"), std::vector<std::string>{"taken/"});
}

// Root may read a file of mode 0000 and write into a folder of mode 0555, so these failures can be
// seen only from a child that runs as another user.
TEST(ArchiveCompress, FailsAsUnprivilegedUserWithoutLeavingAnything) {
  std::optional<uid_t> user = UnprivilegedUser();
  if (!user) GTEST_SKIP() << "needs root and the account pkltest";
  TempDir dir;
  Put(dir / "Data/f", "f");
  Put(dir / "Data/unreadable", "secret", 0000);
  Put(dir / "Ok/f", "f");
  MakeDirs(dir / "locked");
  chmod((dir / "locked").c_str(), 0555);
  MakeDirs(dir / "open");
  // The group id -1 tells chown to leave the group as it is.
  chown((dir / "open").c_str(), *user, static_cast<gid_t>(-1));

  // Ok can be read, so it is the locked folder that makes this fail. The next call turns it round,
  // with a writable folder and a file in Data that cannot be read, so there the failure may come
  // after output has begun.
  EXPECT_FALSE(InChild([&] { return CPKLUtil::Compress(dir / "Ok", dir / "locked/a.tgz"); }, user));
  EXPECT_EQ(ListTree(dir / "locked"), std::vector<std::string>{});
  EXPECT_FALSE(InChild([&] { return CPKLUtil::Compress(dir / "Data", dir / "open/a.tgz"); }, user));
  EXPECT_EQ(ListTree(dir / "open"), std::vector<std::string>{}) << "partial archive left";
  // The counterpart to both failures: the same user succeeds when the source can be read and the
  // folder written, so it is the permissions that made the others fail.
  EXPECT_TRUE(InChild([&] { return CPKLUtil::Compress(dir / "Ok", dir / "open/a.tgz"); }, user));
  EXPECT_EQ(ListTree(dir / "open"), std::vector<std::string>{"a.tgz"});
}

TEST(ArchiveExtract, NeverDependsOnOrChangesTheCurrentFolder) {
  TempDir dir;
  Put(dir / "Data/sub/f", "f");
  ASSERT_EQ(symlink("sub/f", (dir / "Data/l").c_str()), 0);
  ASSERT_TRUE(CPKLUtil::Compress(dir / "Data", dir / "a.tgz"));
  // The current folder is gone: nothing may be resolved against it.
  EXPECT_TRUE(InChild([&] {
    // After chdir and rmdir the child stands in a folder that no longer exists, where getcwd fails
    // and no file can be made by a relative name. It runs in a child so that the test process
    // keeps its own current folder.
    MakeDirs(dir / "gone");
    if (chdir((dir / "gone").c_str()) != 0 || rmdir((dir / "gone").c_str()) != 0) return false;
    return CPKLUtil::Extract(dir / "a.tgz", dir / "W1") && ReadFile(dir / "W1/Data/sub/f") == "f" &&
           CPKLUtil::Compress(dir / "W1/Data", dir / "b.tgz");
  }));
  // The current folder belongs to the whole process, not to a thread. If Extract changed it, six
  // extractions at once could disturb each other, and a change left behind would show in the
  // comparison at the end.
  std::vector<char> before(4096), after(4096);
  ASSERT_NE(getcwd(before.data(), before.size()), nullptr);
  std::vector<std::thread> threads;
  std::atomic<int> done{0};
  for (int i = 0; i < 6; ++i) {
    // i is captured by value because the loop changes it while the threads run. Each thread has
    // its own destination and shares just the archive, which is read, and the atomic counter.
    threads.emplace_back([&, i] {
      std::string w = dir / ("T" + std::to_string(i));
      if (CPKLUtil::Extract(dir / "a.tgz", w) && ReadFile(w + "/Data/l") == "f") ++done;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(done.load(), 6);
  ASSERT_NE(getcwd(after.data(), after.size()), nullptr);
  EXPECT_STREQ(before.data(), after.data());
}

// The flag is set before the call, so the outcome does not depend on timing. The second extraction
// passes the same flag cleared, which shows that a flag alone does not stop the work.
TEST(ArchiveExtract, ACancelledExtractionGivesFalse) {
  TempDir dir;
  Put(dir / "Data/f", "f");
  ASSERT_TRUE(CPKLUtil::Compress(dir / "Data", dir / "a.tgz"));
  std::atomic<bool> cancel{true};
  EXPECT_FALSE(CPKLUtil::Extract(dir / "a.tgz", dir / "W", &cancel));
  EXPECT_FALSE(Exists(dir / "W/Data/f"));
  cancel = false;
  EXPECT_TRUE(CPKLUtil::Extract(dir / "a.tgz", dir / "W2", &cancel));
}

bool HaveTool(const std::string& inPath) {
  return access(inPath.c_str(), X_OK) == 0;
}

// Archives made by other tools from the same tree unpack to it.
TEST(ArchiveExtract, ReadsArchivesMadeByOtherTools) {
  TempDir dir;
  std::string src = dir / "src";
  MakeDirs(src + "/Data/nested/empty");
  Put(src + "/Data/run.sh", "#!/bin/sh\n", 0755);
  Put(src + "/Data/secret", "private", 0600);
  Put(src + "/Data/nested/file", std::string(50000, 'z'), 0644);
  Put(src + "/Data/with space", "s", 0644);
  ASSERT_EQ(symlink("nested/file", (src + "/Data/link").c_str()), 0);
  ASSERT_EQ(link((src + "/Data/nested/file").c_str(), (src + "/Data/hard").c_str()), 0);
  // Whole seconds are used because some of the formats below hold no finer time. Data/hard needs
  // no entry of its own, as it shares its inode with nested/file.
  for (const char* rel :
       {"/Data/run.sh", "/Data/secret", "/Data/nested/file", "/Data/with space", "/Data/link"})
    SetTime(src + rel, 1600000000, 0);
  TreeSnapshot expected = Snapshot(src + "/Data");

  struct Case {
    const char* name;
    const char* tool;
    const char* script;  // run in src; $1 is the archive to make
    // False for zip, which stores the two names of a hard-linked file as two separate files, so
    // they come back unlinked.
    bool hardlinks;
  };
  const Case cases[] = {
      {"tar.gz", "/bin/tar", "tar -czf \"$1\" Data", true},
      {"tar", "/bin/tar", "tar -cf \"$1\" Data", true},
      {"tar.xz", "/usr/bin/xz", "tar -cJf \"$1\" Data", true},
      {"tar.zst", "/usr/bin/zstd", "tar --zstd -cf \"$1\" Data", true},
      {"tar.bz2", "/bin/bzip2", "tar -cjf \"$1\" Data", true},
      {"zip", "/usr/bin/zip", "zip -q -r -y \"$1\" Data", false},
      {"cpio.gz", "/bin/cpio", "find Data | cpio --quiet -o -H odc | gzip > \"$1\"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A missing tool skips its own case and leaves the others to run, so the test can pass with
    // fewer formats covered.
    if (!HaveTool(c.tool)) {
      GTEST_LOG_(INFO) << c.name << " skipped: " << c.tool << " missing";
      continue;
    }
    std::string archive = dir / (std::string("a.") + c.name);
    RunOptions options;
    options.cwd = src;
    options.env["TMPDIR"] = dir.path();
    // With sh -c, the word after the script becomes $0 and the next one $1, so the archive's path
    // reaches the script as an argument and needs no quoting within its text.
    RunResult made = pkltest::Run({"/bin/sh", "-c", c.script, "sh", archive}, options);
    ASSERT_EQ(made.status, 0) << made.err;
    std::string w = dir / (std::string("W.") + c.name);
    ASSERT_TRUE(CPKLUtil::Extract(archive, w));
    // What is compared is cut down to what these formats have in common. Folder and link times are
    // left out because not all of the tools record them alike.
    TreeCompare compare;
    compare.nanoseconds = false;
    compare.folderTimes = false;
    compare.linkTimes = false;
    compare.xattrs = false;
    compare.hardlinks = c.hardlinks;
    EXPECT_EQ(Differences(expected, Snapshot(w + "/Data"), compare), "");
    EXPECT_EQ(ReadFile(w + "/Data/link"), std::string(50000, 'z'));
  }
}

// Files past 4 GiB: a sparse file, compressed and unpacked (written out in full, 4 GiB
// of disk). 16 s on 15 cores, about a minute on two, so it runs only when
// PKL_ARCHIVE_LARGE_TESTS is set.
TEST(ArchiveRoundTrip, FilesPastFourGiB) {
  if (!std::getenv("PKL_ARCHIVE_LARGE_TESTS")) GTEST_SKIP() << "set PKL_ARCHIVE_LARGE_TESTS=1";
  TempDir dir;
  MakeDirs(dir / "Data");
  // The size is 4294979641, beyond the 4294967295 that 32 bits can hold; cut to 32 bits it would
  // become 12345. off_t{4} makes the shift happen in the wider type, as it would overflow an int.
  const off_t size = (off_t{4} << 30) + 12345;
  int fd = open((dir / "Data/big").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  if (ftruncate(fd, size) != 0) {
    close(fd);
    GTEST_SKIP() << "cannot make a sparse file here";
  }
  // The last four bytes start at 4294979637. An offset cut to 32 bits would put "tail" at 12341
  // instead, so reading both marks back shows that the far end was neither moved nor written over
  // the start.
  ASSERT_EQ(pwrite(fd, "tail", 4, size - 4), 4);
  ASSERT_EQ(pwrite(fd, "head", 4, 0), 4);
  close(fd);
  ASSERT_TRUE(CPKLUtil::Compress(dir / "Data", dir / "big.tgz"));
  ASSERT_EQ(unlink((dir / "Data/big").c_str()), 0);
  ASSERT_TRUE(CPKLUtil::Extract(dir / "big.tgz", dir / "W"));
  struct stat st;
  ASSERT_EQ(stat((dir / "W/Data/big").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, size);
  fd = open((dir / "W/Data/big").c_str(), O_RDONLY);
  char buffer[4];
  EXPECT_EQ(pread(fd, buffer, 4, size - 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "tail");
  EXPECT_EQ(pread(fd, buffer, 4, 0), 4);
  EXPECT_EQ(std::string(buffer, 4), "head");
  close(fd);
}

}  // namespace
}  // namespace pkltest
