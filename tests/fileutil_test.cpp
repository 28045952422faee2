/*
 * Runs the removing, emptying, making, copying, linking and writing of files against real folders.
 * Each test builds a small tree in its own TempDir, makes the call, and compares listings, modes
 * and contents to see what changed and also what had to stay. The fixture puts back the umask and
 * the current folder, which the whole process shares. Resource limits and dropped privileges are
 * confined to callbacks run by RunInChild and RunAsUnprivileged, whose return value comes back as
 * a status. Tests that need a mount or root skip that part where it cannot be had.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "PKLStandard/Linux/CPKLUtil.h"
#include "PKLStandard/Linux/io/CAtomicFile.h"
#include "PKLStandard/Linux/io/CNewFile.h"
#include "tests/support/TestSupport.h"

using namespace veltomark_pkl;
using pkltest::Exists;
using pkltest::ListTree;
using pkltest::MakeDirs;
using pkltest::ModeOf;
using pkltest::RandomBytes;
using pkltest::ReadFile;
using pkltest::RunAsUnprivileged;
using pkltest::TempDir;
using pkltest::WriteFile;

namespace {

using Strings = std::vector<std::string>;

// Gives empty text when the current folder cannot be named, for example because it was removed.
std::string CurrentFolder() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) ? buffer : "";
}

// Restores the umask and the current folder a test changes.
class FileUtil : public testing::Test {
 protected:
  void SetUp() override {
    // umask sets the new mask and returns the old one in the same call. The fixed 022 makes the
    // modes expected below independent of the caller's shell: 0777 becomes 0755.
    m_Mask = umask(022);
    m_Folder = CurrentFolder();
  }
  void TearDown() override {
    umask(m_Mask);
    // The test's TempDir has already been destroyed at this point, and the process may still stand
    // in it, so later tests need this step back.
    EXPECT_EQ(chdir(m_Folder.c_str()), 0);
  }

 private:
  mode_t m_Mask = 022;
  std::string m_Folder;
};

TEST_F(FileUtil, DeleteRemovesWhateverIsThere) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> make;
    // What the call must return. False for "nothing" shows that the result means an item was
    // removed, not merely that none is left.
    bool removed;
  };
  const Case cases[] = {
      {"file", [](const TempDir& d) { WriteFile(d / "item", "x"); }, true},
      {"empty folder", [](const TempDir& d) { MakeDirs(d / "item"); }, true},
      {"folder with content",
       [](const TempDir& d) {
         MakeDirs(d / "item/a/b");
         WriteFile(d / "item/a/b/f", "x");
         WriteFile(d / "item/g", "y", 0400);
         MakeDirs(d / "item/empty");
       },
       true},
      {"link to a file",
       [](const TempDir& d) {
         WriteFile(d / "keep", "k");
         symlink("keep", (d / "item").c_str());
       },
       true},
      {"dangling link", [](const TempDir& d) { symlink("nowhere", (d / "item").c_str()); }, true},
      {"nothing", [](const TempDir&) {}, false},
  };
  // Both functions face the same cases: despite the names, DeleteFile must take a folder with
  // content and DeleteFolder a plain file.
  for (const auto& remove : {&CPKLUtil::DeleteFile, &CPKLUtil::DeleteFolder}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) +
                   (remove == &CPKLUtil::DeleteFile ? " by DeleteFile" : " by DeleteFolder"));
      TempDir dir;
      c.make(dir);
      Strings others = ListTree(dir.path());
      // Drops "item" and what lies under it from the listing, leaving what must survive, such as
      // "keep", the target of the link.
      std::erase_if(others, [](const std::string& s) { return s.rfind("item", 0) == 0; });
      EXPECT_EQ(remove(dir / "item"), c.removed);
      EXPECT_FALSE(Exists(dir / "item"));
      EXPECT_EQ(ListTree(dir.path()), others);
    }
  }
}

TEST_F(FileUtil, DeleteRefusesPathsThatNameNoItemOfAFolder) {
  TempDir dir;
  MakeDirs(dir / "folder/sub");
  WriteFile(dir / "folder/sub/f", "x");
  // The last component of each path is "." or "..", which is no removable entry of its parent. The
  // call must refuse before it touches the content, which the file read below proves.
  for (const char* path : {"folder/sub/.", "folder/sub/..", "folder/sub/./"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(CPKLUtil::DeleteFolder(dir / path));
    EXPECT_EQ(ReadFile(dir / "folder/sub/f"), "x");
  }
  EXPECT_FALSE(CPKLUtil::DeleteFolder(""));
}

// Links inside the tree, and the link given as the path, go as links: their
// targets outside keep every file.
TEST_F(FileUtil, DeleteNeverFollowsALink) {
  TempDir dir;
  MakeDirs(dir / "outside/deep");
  WriteFile(dir / "outside/deep/precious", "p");
  WriteFile(dir / "outside/file", "f");
  const Strings outside = ListTree(dir / "outside");

  MakeDirs(dir / "tree/a/b");
  // The links sit at the top, in the middle and at the bottom of the tree, and lead to folders as
  // well as to a file.
  symlink((dir / "outside").c_str(), (dir / "tree/top-link").c_str());
  symlink((dir / "outside").c_str(), (dir / "tree/a/b/deep-link").c_str());
  symlink((dir / "outside/file").c_str(), (dir / "tree/a/file-link").c_str());
  EXPECT_TRUE(CPKLUtil::DeleteFolder(dir / "tree"));
  EXPECT_FALSE(Exists(dir / "tree"));
  EXPECT_EQ(ListTree(dir / "outside"), outside);

  // With a slash at the end, path resolution would follow the link to its target folder. The link
  // itself must still be what goes, so it is made anew for each spelling.
  for (const char* path : {"link", "link/", "link//"}) {
    SCOPED_TRACE(path);
    symlink((dir / "outside").c_str(), (dir / "link").c_str());
    EXPECT_TRUE(CPKLUtil::DeleteFolder(dir / path));
    EXPECT_FALSE(Exists(dir / "link"));
    EXPECT_EQ(ListTree(dir / "outside"), outside);
  }
}

// The walk goes by descriptors, so a tree whose paths pass PATH_MAX goes too, and the
// descriptors it holds stay few however deep the tree: a thousand levels go at
// `ulimit -n 64`.
TEST_F(FileUtil, DeleteRemovesATreeDeeperThanAPathCanName) {
  struct Case {
    int depth;
    size_t nameLength;
    rlim_t descriptors;  // 0: as the test runs
  };
  // 200 names of 40 characters with their slashes make about 8200 bytes, twice PATH_MAX. The
  // second tree has shorter paths but 1000 levels, far more than 64 descriptors could hold open at
  // once.
  const Case cases[] = {{200, 40, 0}, {1000, 1, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.depth) + " levels");
    TempDir dir;
    MakeDirs(dir / "deep");
    int fd = open((dir / "deep").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    const std::string name(c.nameLength, 'd');
    // The tree is built level by level relative to a descriptor, since no single path could name
    // its lower folders. Only the current level stays open, as the builder would otherwise run out
    // of descriptors itself.
    for (int depth = 0; depth < c.depth; ++depth) {
      ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
      if (depth % 100 == 0) close(openat(fd, "file", O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
      int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
      close(fd);
      ASSERT_GE(next, 0);
      fd = next;
    }
    // At the very bottom a link to the root folder: following it would be disastrous, so it must
    // go as a link.
    ASSERT_EQ(symlinkat("/", fd, "root-link"), 0);
    close(fd);
    // The limit is set in a child because it lowers the hard limit too, which an ordinary process
    // cannot raise again. Status 99 tells a failed setup from a failed removal, 1.
    int status = pkltest::RunInChild([&] {
      struct rlimit limit = {c.descriptors, c.descriptors};
      if (c.descriptors != 0 && setrlimit(RLIMIT_NOFILE, &limit) != 0) return 99;
      return CPKLUtil::DeleteFolder(dir / "deep") ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(Exists(dir / "deep"));
  }
}

// A file system mounted inside the tree is not entered: neither another one nor a
// bind mount of a folder of the same file system (which shares its device number).
TEST_F(FileUtil, DeleteStaysOnItsFileSystem) {
  for (bool bind : {false, true}) {
    SCOPED_TRACE(bind ? "bind mount" : "tmpfs");
    TempDir dir;
    MakeDirs(dir / "tree/mounted");
    MakeDirs(dir / "outside");
    WriteFile(dir / "tree/file", "x");
    int mounted = bind ? mount((dir / "outside").c_str(), (dir / "tree/mounted").c_str(), nullptr,
                               MS_BIND, nullptr)
                       : mount("pkltest", (dir / "tree/mounted").c_str(), "tmpfs", 0, "size=1m");
    if (mounted != 0) GTEST_SKIP() << "cannot mount here: " << std::strerror(errno);
    WriteFile(dir / "tree/mounted/inside", "kept");
    // The result is false because the mount point stays, but the call still removes what it can:
    // the file beside it is gone.
    EXPECT_FALSE(CPKLUtil::DeleteFolder(dir / "tree"));
    EXPECT_EQ(ReadFile(dir / "tree/mounted/inside"), "kept");
    EXPECT_FALSE(Exists(dir / "tree/file"));
    // Emptying it says that something stayed.
    EXPECT_FALSE(CPKLUtil::EmptyFolder(dir / "tree"));
    ASSERT_EQ(umount((dir / "tree/mounted").c_str()), 0);
    // The same call succeeds once the mount is gone, so the mount was the only obstacle.
    EXPECT_TRUE(CPKLUtil::DeleteFolder(dir / "tree"));
    if (bind) {
      // The file written through the bind mount really lies in "outside", so a walk that entered
      // the mount would have deleted it there.
      EXPECT_EQ(ReadFile(dir / "outside/inside"), "kept");
    }
  }
}

// A tree with many folders is removed on several threads: the same rules hold in
// every one of them. Links go as links, a mounted file system is not entered (and
// only the folders on its way stay), read-only folders are emptied.
TEST_F(FileUtil, DeleteOfAWideTreeKeepsEveryRule) {
  TempDir dir;
  MakeDirs(dir / "outside/deep");
  WriteFile(dir / "outside/deep/precious", "p");
  const Strings outside = ListTree(dir / "outside");
  // 24 folders with 6 subfolders and a leaf in each make 312 folders, with links at two depths.
  for (int i = 0; i < 24; ++i) {
    const std::string top = dir / ("tree/t" + std::to_string(i));
    for (int k = 0; k < 6; ++k) {
      MakeDirs(top + "/s" + std::to_string(k) + "/leaf");
      WriteFile(top + "/s" + std::to_string(k) + "/leaf/f", "x");
    }
    WriteFile(top + "/file", "y");
    symlink((dir / "outside").c_str(), (top + "/link").c_str());
    symlink((dir / "outside").c_str(), (top + "/s0/link").c_str());
  }
  // Neither mode lets the owner remove entries. They are set only now because the loop above still
  // had to fill these folders.
  ASSERT_EQ(chmod((dir / "tree/t3/s1").c_str(), 0555), 0);
  ASSERT_EQ(chmod((dir / "tree/t5").c_str(), 0500), 0);

  MakeDirs(dir / "tree/t7/s2/mounted");
  // A mount that fails does not skip the test: only the middle part is left out, and the removal
  // at the end then takes the whole tree.
  bool mounted = mount("pkltest", (dir / "tree/t7/s2/mounted").c_str(), "tmpfs", 0, "size=1m") == 0;
  if (mounted) {
    WriteFile(dir / "tree/t7/s2/mounted/inside", "kept");
    EXPECT_FALSE(CPKLUtil::DeleteFolder(dir / "tree"));
    EXPECT_EQ(ReadFile(dir / "tree/t7/s2/mounted/inside"), "kept");
    // Just the chain of folders down to the mount remains. Their neighbours, such as t7/s1 and
    // t7/file, must be gone although the call returned false.
    EXPECT_EQ(ListTree(dir / "tree"),
              (Strings{"t7/", "t7/s2/", "t7/s2/mounted/", "t7/s2/mounted/inside"}));
    ASSERT_EQ(umount((dir / "tree/t7/s2/mounted").c_str()), 0);
  }
  EXPECT_TRUE(CPKLUtil::DeleteFolder(dir / "tree"));
  EXPECT_FALSE(Exists(dir / "tree"));
  EXPECT_EQ(ListTree(dir / "outside"), outside);
}

// Emptying keeps the folder (its mode too) and takes what is inside it under the
// removal's rules; anything but a folder of the same file system is left as it is.
TEST_F(FileUtil, EmptyKeepsTheFolderAndOnlyTheFolder) {
  TempDir dir;
  MakeDirs(dir / "outside");
  WriteFile(dir / "outside/precious", "p");
  MakeDirs(dir / "item/a/b");
  WriteFile(dir / "item/a/b/f", "x");
  WriteFile(dir / "item/g", "y", 0400);
  symlink((dir / "outside").c_str(), (dir / "item/link").c_str());
  // A mode other than the 0755 a new folder would get, so that removing the folder and making it
  // again would be noticed.
  ASSERT_EQ(chmod((dir / "item").c_str(), 0700), 0);
  EXPECT_TRUE(CPKLUtil::EmptyFolder(dir / "item"));
  EXPECT_EQ(ListTree(dir / "item"), Strings{});
  EXPECT_EQ(ModeOf(dir / "item"), S_IFDIR | 0700);
  EXPECT_EQ(ReadFile(dir / "outside/precious"), "p");
  // The folder is empty by now: emptying it once more succeeds, and a slash after a real folder
  // does no harm.
  EXPECT_TRUE(CPKLUtil::EmptyFolder(dir / "item/"));

  WriteFile(dir / "file", "f");
  symlink((dir / "outside").c_str(), (dir / "link").c_str());
  // Here "link/" is refused, whereas DeleteFolder takes the same spelling and removes the link.
  for (const char* path : {"file", "link", "link/", "missing", "item/.", "item/.."}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(CPKLUtil::EmptyFolder(dir / path));
  }
  EXPECT_EQ(ReadFile(dir / "file"), "f");
  EXPECT_EQ(ReadFile(dir / "outside/precious"), "p");
  EXPECT_FALSE(CPKLUtil::EmptyFolder(""));

  MakeDirs(dir / "mounted");
  if (mount("pkltest", (dir / "mounted").c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount here: " << std::strerror(errno);
  WriteFile(dir / "mounted/inside", "kept");
  // This time the mount point is the path itself, not something inside the tree. It is refused as
  // a whole and its content stays.
  EXPECT_FALSE(CPKLUtil::EmptyFolder(dir / "mounted"));
  EXPECT_EQ(ReadFile(dir / "mounted/inside"), "kept");
  ASSERT_EQ(umount((dir / "mounted").c_str()), 0);
}

TEST_F(FileUtil, DeleteWithoutPermissionFails) {
  TempDir dir;
  MakeDirs(dir / "locked/sub");
  WriteFile(dir / "locked/sub/f", "x");
  WriteFile(dir / "locked/file", "y");
  // Removing an entry needs write permission on the folder that holds it, which the unprivileged
  // user lacks here. The callback gives 1 if either call claims success.
  auto status = RunAsUnprivileged([&] {
    bool removedSub = CPKLUtil::DeleteFolder(dir / "locked/sub");
    bool removedFile = CPKLUtil::DeleteFile(dir / "locked/file");
    return removedSub || removedFile ? 1 : 0;
  });
  if (!status) GTEST_SKIP() << "needs root and the unprivileged user pkltest";
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(ReadFile(dir / "locked/sub/f"), "x");
  EXPECT_EQ(ReadFile(dir / "locked/file"), "y");
}

TEST_F(FileUtil, DeleteEmptiesFoldersTheOwnerLockedAgainstThemselves) {
  TempDir dir;
  // Lets the unprivileged user make the tree itself, and so own it. Only an owner may change the
  // modes back, which the removal depends on.
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  // One locked folder, and many side by side (removed on several threads).
  for (int width : {1, 12}) {
    SCOPED_TRACE(width);
    auto status = RunAsUnprivileged([&] {
      const std::string tree = dir / "tree";
      for (int i = 0; i < width; ++i) {
        const std::string locked = tree + "/readonly" + std::to_string(i);
        MakeDirs(locked + "/sealed");
        WriteFile(locked + "/file", "x");
        WriteFile(locked + "/sealed/file", "y");
        // Mode 0 keeps even the owner from listing the folder, and 0555 from removing its entries,
        // so the removal has to restore the rights before it can go on. Status 2 marks a failed
        // setup.
        if (chmod((locked + "/sealed").c_str(), 0) != 0 || chmod(locked.c_str(), 0555) != 0)
          return 2;
      }
      return CPKLUtil::DeleteFolder(tree) ? 0 : 1;
    });
    if (!status) GTEST_SKIP() << "needs root and the unprivileged user pkltest";
    EXPECT_EQ(*status, 0);
    EXPECT_FALSE(Exists(dir / "tree"));
  }
}

TEST_F(FileUtil, MakeDirectoryMakesMissingParentsWithEveryPermissionBit) {
  TempDir dir;
  MakeDirs(dir / "a");
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  const std::string before = CurrentFolder();
  // With no mask the modes show exactly what the function asks for, 0777. The folder "a" was there
  // before and must keep its 0755.
  umask(0);
  CPKLUtil::MakeDirectoryWithIntermediateDirectories(dir / "a/b/c");
  EXPECT_EQ(CurrentFolder(), before);
  EXPECT_EQ(ListTree(dir.path()), (Strings{"a/", "a/b/", "a/b/c/"}));
  EXPECT_EQ(ModeOf(dir / "a/b") & 07777, 0777u);
  EXPECT_EQ(ModeOf(dir / "a/b/c") & 07777, 0777u);
  EXPECT_EQ(ModeOf(dir / "a") & 07777, 0755u);

  umask(022);
  // Doubled and trailing slashes add no components. With the mask back, 0777 becomes 0755.
  CPKLUtil::MakeDirectoryWithIntermediateDirectories(dir / "x//y/");
  EXPECT_EQ(ModeOf(dir / "x/y") & 07777, 0755u);
}

TEST_F(FileUtil, MakeDirectoryOfAnExistingOrEmptyPathChangesNothing) {
  TempDir dir;
  MakeDirs(dir / "a/b");
  // A mode a new folder would not get under this umask, so a folder made again or given new
  // permissions would show.
  chmod((dir / "a/b").c_str(), 0700);
  WriteFile(dir / "a/b/f", "x");
  const Strings tree = ListTree(dir.path());
  const std::string before = CurrentFolder();
  for (const std::string& path : {dir / "a/b", dir / "a/b/", std::string()}) {
    SCOPED_TRACE("path '" + path + "'");
    CPKLUtil::MakeDirectoryWithIntermediateDirectories(path);
    EXPECT_EQ(ListTree(dir.path()), tree);
    EXPECT_EQ(ModeOf(dir / "a/b") & 07777, 0700u);
    EXPECT_EQ(CurrentFolder(), before);
  }
}

// A relative path is walked from the root folder, never from the current folder.
TEST_F(FileUtil, MakeDirectoryWalksARelativePathFromTheRoot) {
  TempDir dir;
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  // Without its first slash the path is relative: "/tmp/x" becomes "tmp/x/made/here". Walked from
  // the current folder it would make a second "tmp" inside the test's folder, and the listing
  // would show that.
  std::string fromRoot = dir.path().substr(1) + "/made/here";
  CPKLUtil::MakeDirectoryWithIntermediateDirectories(fromRoot);
  EXPECT_EQ(ListTree(dir.path()), (Strings{"made/", "made/here/"}));
  EXPECT_EQ(CurrentFolder(), dir.path());
}

// A component that cannot be made or entered ends the walk: nothing is made in the
// folder above it instead.
TEST_F(FileUtil, MakeDirectoryStopsAtAComponentItCannotEnter) {
  TempDir dir;
  MakeDirs(dir / "a");
  WriteFile(dir / "a/file", "x");
  symlink("nowhere", (dir / "a/dangling").c_str());
  // A plain file and then a link that leads nowhere stand in the way. Had the walk gone on in "a",
  // the listing would hold "a/c".
  CPKLUtil::MakeDirectoryWithIntermediateDirectories(dir / "a/file/c");
  CPKLUtil::MakeDirectoryWithIntermediateDirectories(dir / "a/dangling/c");
  EXPECT_EQ(ListTree(dir.path()), (Strings{"a/", "a/dangling", "a/file"}));
}

TEST_F(FileUtil, MakeDirectoryWithoutPermissionMakesNothing) {
  TempDir dir;
  MakeDirs(dir / "root-only");
  auto status = RunAsUnprivileged([&] {
    CPKLUtil::MakeDirectoryWithIntermediateDirectories(dir / "root-only/a/b");
    // The function is not asked for a result, so the status says only that the callback ran. The
    // listing below is the check.
    return 0;
  });
  if (!status) GTEST_SKIP() << "needs root and the unprivileged user pkltest";
  EXPECT_EQ(ListTree(dir.path()), (Strings{"root-only/"}));
}

TEST_F(FileUtil, CopyReplacesAFolderAsAWhole) {
  TempDir dir;
  MakeDirs(dir / "src/sub/empty");
  WriteFile(dir / "src/sub/f", "new", 0750);
  WriteFile(dir / "src/top", "t", 0600);
  symlink("sub/f", (dir / "src/relative-link").c_str());
  MakeDirs(dir / "outside");
  WriteFile(dir / "outside/o", "o");
  symlink((dir / "outside").c_str(), (dir / "src/folder-link").c_str());
  // The source folder is read-only, so the copy must fill its own folder before giving it this
  // mode.
  chmod((dir / "src/sub").c_str(), 0555);
  // A fixed time long past, so that a copy stamped with the current time cannot pass.
  struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  utimensat(AT_FDCWD, (dir / "src/top").c_str(), times, 0);

  MakeDirs(dir / "dst/old");
  // Has no counterpart in the source: it must disappear, as the copy replaces the folder and does
  // not merge into it.
  WriteFile(dir / "dst/only-old", "gone");
  WriteFile(dir / "dst/top", "old");

  EXPECT_TRUE(CPKLUtil::Copy(dir / "src", dir / "dst"));
  EXPECT_EQ(ListTree(dir / "dst"), ListTree(dir / "src"));
  EXPECT_EQ(ReadFile(dir / "dst/sub/f"), "new");
  EXPECT_EQ(ModeOf(dir / "dst/sub/f") & 07777, 0750u);
  EXPECT_EQ(ModeOf(dir / "dst/top") & 07777, 0600u);
  EXPECT_EQ(ModeOf(dir / "dst/sub") & 07777, 0555u);
  EXPECT_TRUE(S_ISLNK(ModeOf(dir / "dst/relative-link")));
  EXPECT_TRUE(S_ISLNK(ModeOf(dir / "dst/folder-link")));
  // The link's text "sub/f" is copied as it stands, so inside the copy it leads to the copied
  // file.
  EXPECT_EQ(ReadFile(dir / "dst/relative-link"), "new");
  struct stat info;
  ASSERT_EQ(stat((dir / "dst/top").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtim.tv_sec, 1000000000);
  // Without write permission on these folders an ordinary owner could not remove what is in them.
  chmod((dir / "src/sub").c_str(), 0755);
  chmod((dir / "dst/sub").c_str(), 0755);
}

TEST_F(FileUtil, CopyMakesMissingParents) {
  TempDir dir;
  const std::string big = RandomBytes(3 << 20, 3);
  WriteFile(dir / "file", big);
  EXPECT_TRUE(CPKLUtil::Copy(dir / "file", dir / "a/b/c/file"));
  // Compared inside EXPECT_TRUE so that a failure does not print 3 MiB of random bytes.
  EXPECT_TRUE(ReadFile(dir / "a/b/c/file") == big);

  // The parents of a relative destination are made below the current folder.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  // Unlike MakeDirectoryWithIntermediateDirectories, which takes a relative path from the root
  // folder.
  EXPECT_TRUE(CPKLUtil::Copy("file", "rel/x/copy"));
  EXPECT_TRUE(ReadFile(dir / "rel/x/copy") == big);
  EXPECT_TRUE(CPKLUtil::Copy("file", "bare"));
  EXPECT_TRUE(ReadFile(dir / "bare") == big);
}

TEST_F(FileUtil, CopyOfAMissingSourceFailsAfterRemovingTheDestination) {
  TempDir dir;
  WriteFile(dir / "dst", "old");
  EXPECT_FALSE(CPKLUtil::Copy(dir / "missing", dir / "dst"));
  // The old destination is removed before the source proves unusable, so a caller cannot count on
  // it after a failure.
  EXPECT_FALSE(Exists(dir / "dst"));
}

// Removing the destination first would destroy a source that is the destination,
// lies inside it, or holds it.
TEST_F(FileUtil, CopyNeverDestroysItsSource) {
  struct Case {
    const char* source;
    const char* destination;
  };
  // The pairs cover the same path, a destination inside the source and a source inside the
  // destination. In "src/new/copy" the parent does not exist yet, so the refusal has to come
  // before parents are made; the unchanged listing proves it.
  const Case cases[] = {
      {"src", "src"},          {"src/file", "src/file"}, {"src", "src/sub/copy"},
      {"src", "src/new/copy"}, {"src/sub", "src"},       {"src/file", "src"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " to " + c.destination);
    TempDir dir;
    MakeDirs(dir / "src/sub");
    WriteFile(dir / "src/file", "f");
    WriteFile(dir / "src/sub/g", "g");
    const Strings tree = ListTree(dir.path());
    EXPECT_FALSE(CPKLUtil::Copy(dir / c.source, dir / c.destination));
    EXPECT_EQ(ListTree(dir.path()), tree);
  }
}

TEST_F(FileUtil, CopyWithoutPermissionFailsAndLeavesNoPartialCopy) {
  TempDir dir;
  // The user may write here, so the first copy fails because of the secret file it cannot read and
  // not because of its destination.
  chmod(dir.path().c_str(), 0777);
  MakeDirs(dir / "src/sub");
  WriteFile(dir / "src/readable", "r", 0644);
  WriteFile(dir / "src/sub/secret", "s", 0600);
  WriteFile(dir / "file", "f", 0644);
  MakeDirs(dir / "root-only");
  auto status = RunAsUnprivileged([&] {
    // Counts wrong outcomes: the first three copies must fail and the fourth must succeed, so 0
    // means that all went as expected.
    int wrong = 0;
    wrong += CPKLUtil::Copy(dir / "src", dir / "copy");
    wrong += CPKLUtil::Copy(dir / "file", dir / "root-only/copy");
    wrong += CPKLUtil::Copy(dir / "file", dir / "root-only/new/copy");
    wrong += !CPKLUtil::Copy(dir / "file", dir / "mine/copy");
    return wrong;
  });
  if (!status) GTEST_SKIP() << "needs root and the unprivileged user pkltest";
  EXPECT_EQ(*status, 0);
  EXPECT_FALSE(Exists(dir / "copy"));
  // Not even the parent "new" may have been made on the way to the failure.
  EXPECT_EQ(ListTree(dir / "root-only"), Strings{});
  EXPECT_EQ(ReadFile(dir / "mine/copy"), "f");
}

// A link takes the place of whatever file or link stands there in one rename; where it
// cannot, the old stays and nothing is left beside it.
TEST_F(FileUtil, ReplaceWithLinkReplacesInOneStepOrLeavesAllAsItWas) {
  TempDir dir;
  WriteFile(dir / "file", "old");
  ASSERT_EQ(symlink("old target", (dir / "link").c_str()), 0);
  for (const char* name : {"file", "link", "new"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(CAtomicFile::ReplaceWithLink(dir / name, "the target"));
    std::vector<char> target(64);
    // readlink adds no terminating zero, so the text is built from the returned length. A failure,
    // -1, becomes empty text.
    const ssize_t n = readlink((dir / name).c_str(), target.data(), target.size());
    EXPECT_EQ(std::string(target.data(), n > 0 ? static_cast<std::size_t>(n) : 0), "the target");
  }
  MakeDirs(dir / "folder/inside");
  // A link cannot be renamed over a folder, and the second name has no folder to stand in.
  for (const char* name : {"folder", "missing/link"}) {
    SCOPED_TRACE(name);
    errno = 0;
    EXPECT_FALSE(CAtomicFile::ReplaceWithLink(dir / name, "the target"));
    EXPECT_NE(errno, 0);
  }
  // The full listing would also reveal a temporary name left behind by the failed calls.
  EXPECT_EQ(ListTree(dir.path()), (Strings{"file", "folder/", "folder/inside/", "link", "new"}));
}

}  // namespace

// A new file is made only where nothing stands, and a failed write takes it away again.
TEST_F(FileUtil, WriteNewFileWritesOnlyANewFileAndLeavesNothingWhenItFails) {
  TempDir dir;
  // A strict mask separates the two ways of setting the mode: 0644 is cut to 0600 by default,
  // while exactMode must give the full 0644.
  umask(077);
  ASSERT_TRUE(WriteNewFile(dir / "masked", "text", 0644));
  EXPECT_EQ(ReadFile(dir / "masked"), "text");
  EXPECT_EQ(ModeOf(dir / "masked") & 0777, 0600u);
  ASSERT_TRUE(WriteNewFile(dir / "exact", "text", 0644, {.exactMode = true, .flushed = true}));
  EXPECT_EQ(ModeOf(dir / "exact") & 0777, 0644u);

  WriteFile(dir / "there", "old");
  ASSERT_EQ(symlink("target", (dir / "link").c_str()), 0);
  // The link leads nowhere, yet it occupies the name. Opening through it would create "target",
  // which is checked below.
  for (const char* taken : {"there", "link"}) {
    SCOPED_TRACE(taken);
    errno = 0;
    EXPECT_FALSE(WriteNewFile(dir / taken, "new", 0644));
    EXPECT_EQ(errno, EEXIST);
  }
  EXPECT_EQ(ReadFile(dir / "there"), "old");
  EXPECT_FALSE(Exists(dir / "target"));

  // A write the file-size limit stops (EFBIG) leaves no part of the file.
  int status = pkltest::RunInChild([&] {
    // By default this signal ends the process when the limit is passed. Ignored, it lets the write
    // fail with EFBIG instead.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {2, 2};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 99;
    if (WriteNewFile(dir / "large", "more than two bytes", 0644)) return 1;
    // The errno of the failed write must survive the removal of the partial file; 2 reports that
    // another value came out, and 1 that the write passed.
    return errno == EFBIG ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(Exists(dir / "large"));
}
