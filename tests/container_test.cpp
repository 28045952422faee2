/*
 * Checks a file layout that moves a file's first block to its back, by converting whole files in
 * both directions and by reading the layout in place from a range of a bigger file. The
 * conversions are judged only by the files they leave, since the tests take no result from them.
 * The early tests compare with a layout worked out here by hand, and the reader tests then build
 * their input with the conversion itself. Test content comes from a seeded generator, so the same
 * size and seed give the same bytes again wherever they are needed for comparison.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "PKLStandard/Linux/CPKLUtil.h"
#include "PKLStandard/Linux/archive/CArchiveOperations.h"
#include "PKLStandard/Linux/archive/CContainerReader.h"
#include "PKLStandard/Linux/io/CByteCopy.h"
#include "PKLStandard/Linux/io/CUniqueFd.h"
#include "tests/support/TestSupport.h"

using namespace veltomark_pkl;
using pkltest::Exists;
using pkltest::MakeDirs;
using pkltest::RandomBytes;
using pkltest::ReadFile;
using pkltest::TempDir;
using pkltest::WriteFile;

namespace {

constexpr std::size_t B = CONTAINER_BLOCK_LENGTH;

// The container layout written out by hand: the first block moves to the back.
std::string Encoded(const std::string& inPlain) {
  // Up to one block the layout is the plain text itself. The check is also needed for the line
  // below, because substr throws when its start lies past the end of the string.
  if (inPlain.size() <= B) return inPlain;
  return inPlain.substr(B) + inPlain.substr(0, B);
}

TEST(Container, RoundTripAndExactLayoutAtEveryBoundary) {
  // The sizes sit on both sides of the first and second block boundaries: B stays as it is, B + 1
  // moves a single byte to the front, and 2 * B swaps two equal halves. The last size is 3 MiB and
  // 17 bytes, for a long file with an uneven end.
  const std::size_t sizes[] = {0, 1, B - 1, B, B + 1, 2 * B, 2 * B + 1, (3 << 20) + 17};
  TempDir dir;
  for (std::size_t size : sizes) {
    SCOPED_TRACE("size " + std::to_string(size));
    std::string plain = RandomBytes(size, size + 1);
    WriteFile(dir / "plain", plain);
    CPKLUtil::Fake(dir / "plain", dir / "container");
    std::string container = ReadFile(dir / "container");
    ASSERT_EQ(container.size(), size);
    EXPECT_TRUE(container == Encoded(plain));
    CPKLUtil::Unfake(dir / "container", dir / "decoded");
    EXPECT_TRUE(ReadFile(dir / "decoded") == plain);
    // Unfake does not write over an existing file when the container has at most one block, so the
    // result of size 0 would otherwise still be there for size 1.
    unlink((dir / "decoded").c_str());
  }
}

TEST(Container, OneByteOverABlockStartsWithTheLastByte) {
  TempDir dir;
  std::string plain = RandomBytes(B + 1, 7);
  WriteFile(dir / "plain", plain);
  CPKLUtil::Fake(dir / "plain", dir / "container");
  std::string container = ReadFile(dir / "container");
  ASSERT_EQ(container.size(), B + 1);
  // What follows the first block is one byte long, so it alone comes to the front and the whole
  // block moves back by one place.
  EXPECT_EQ(container[0], plain[B]);
  EXPECT_TRUE(container.substr(1) == plain.substr(0, B));
}

TEST(Container, FakeReplacesAnExistingDestination) {
  TempDir dir;
  WriteFile(dir / "plain", "short");
  // The old content is longer than the new, so a destination that was not cut would show left-over
  // bytes after "short".
  WriteFile(dir / "container", std::string(3 * B, 'x'));
  CPKLUtil::Fake(dir / "plain", dir / "container");
  EXPECT_EQ(ReadFile(dir / "container"), "short");
}

// A container of at most one block is copied, and the copy refuses an existing
// destination; a larger one is decoded over it.
TEST(Container, UnfakeOntoAnExistingDestination) {
  struct Case {
    std::size_t size;
    bool replaces;
  };
  const Case cases[] = {{0, false}, {B, false}, {B + 1, true}, {5 * B, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size));
    TempDir dir;
    std::string plain = RandomBytes(c.size, c.size);
    WriteFile(dir / "plain", plain);
    CPKLUtil::Fake(dir / "plain", dir / "container");
    WriteFile(dir / "decoded", "old content");
    CPKLUtil::Unfake(dir / "container", dir / "decoded");
    EXPECT_TRUE(ReadFile(dir / "decoded") == (c.replaces ? plain : "old content"));
  }
}

TEST(Container, UnfakeOfAMissingSourceMakesNothing) {
  TempDir dir;
  CPKLUtil::Unfake(dir / "missing", dir / "decoded");
  EXPECT_FALSE(Exists(dir / "decoded"));
}

TEST(Container, FakeOfAMissingSourceLeavesAnEmptyDestination) {
  TempDir dir;
  // Unlike Unfake, which makes no file here, Fake empties the destination even when there is
  // nothing to read. Old content never remains as if it were the result.
  WriteFile(dir / "container", "old");
  CPKLUtil::Fake(dir / "missing", dir / "container");
  EXPECT_EQ(ReadFile(dir / "container"), "");
}

TEST(Container, DestinationInAMissingFolderWritesNothing) {
  TempDir dir;
  WriteFile(dir / "small", "abc");
  WriteFile(dir / "large", RandomBytes(3 * B, 3));
  // Both sizes are tried because Unfake copies a small container but decodes a large one. Neither
  // way may create the missing folder.
  for (const char* source : {"small", "large"}) {
    CPKLUtil::Fake(dir / source, dir / "none/container");
    CPKLUtil::Unfake(dir / source, dir / "none/decoded");
  }
  EXPECT_FALSE(Exists(dir / "none"));
  EXPECT_EQ(ReadFile(dir / "small"), "abc");
}

TEST(Container, UnfakeFollowsALinkedSource) {
  TempDir dir;
  for (std::size_t size : {std::size_t{10}, 3 * B}) {
    SCOPED_TRACE("size " + std::to_string(size));
    std::string plain = RandomBytes(size, 11);
    WriteFile(dir / "plain", plain);
    CPKLUtil::Fake(dir / "plain", dir / "container");
    // The link's target is relative and is resolved from the folder the link is in, not from the
    // working directory.
    ASSERT_EQ(symlink("container", (dir / "link").c_str()), 0);
    CPKLUtil::Unfake(dir / "link", dir / "decoded");
    struct stat info;
    // lstat is needed because copying the link itself would give another link to the container. At
    // 10 bytes the container equals the plain text, so comparing the content alone would not
    // notice.
    ASSERT_EQ(lstat((dir / "decoded").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_TRUE(ReadFile(dir / "decoded") == plain);
    // Both names must be free for the next size: symlink fails on an existing name, and a small
    // container is not decoded over an old file.
    unlink((dir / "decoded").c_str());
    unlink((dir / "link").c_str());
  }
}

// Emptying the destination first would destroy a source that is the destination.
TEST(Container, SourceAsItsOwnDestinationIsKept) {
  TempDir dir;
  std::string plain = RandomBytes(3 * B, 5);
  WriteFile(dir / "file", plain);
  // A hard link is the same file under a second name, so comparing the two paths would not reveal
  // that source and destination are one.
  ASSERT_EQ(link((dir / "file").c_str(), (dir / "hardlink").c_str()), 0);
  CPKLUtil::Fake(dir / "file", dir / "file");
  CPKLUtil::Unfake(dir / "file", dir / "hardlink");
  EXPECT_TRUE(ReadFile(dir / "file") == plain);
}

TEST(Container, FakeOfAnUnreadableSourceLeavesAnEmptyDestination) {
  TempDir dir;
  // The unprivileged user has to enter this folder and create "decoded" in it. The modes below let
  // that user open the container for writing but not read the source.
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  WriteFile(dir / "secret", RandomBytes(3 * B, 9), 0600);
  WriteFile(dir / "container", "old", 0666);
  auto status = pkltest::RunAsUnprivileged([&] {
    CPKLUtil::Fake(dir / "secret", dir / "container");
    CPKLUtil::Unfake(dir / "secret", dir / "decoded");
    return 0;
  });
  // No value means the switch to the other user was not possible, which skips the test; a status
  // means the body ran.
  if (!status) GTEST_SKIP() << "needs root and the unprivileged user pkltest";
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(ReadFile(dir / "container"), "");
  // A large container that cannot be read still gives an empty destination.
  EXPECT_EQ(ReadFile(dir / "decoded"), "");
}

// On a full disk neither direction may leave a destination that passes for whole:
// what could not be finished is removed. The small file system is mounted empty
// (the large files do not fit) and filled to the last page (nothing fits).
TEST(Container, AFullDiskLeavesNoDestination) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  TempDir dir;
  MakeDirs(dir / "small");
  if (mount("pkltest", (dir / "small").c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  struct Case {
    const char* what;
    std::size_t size;
    bool fill;
  };
  // The first case runs out of space partway, with 3 MiB going to a 1 MiB disk. The others start
  // on a disk with no free page, where even one byte cannot be stored, and cover sizes on both
  // sides of the block boundary.
  const Case cases[] = {{"larger than the disk", 3 << 20, false},
                        {"a block on a full disk", B, true},
                        {"over a block on a full disk", B + 1, true},
                        {"a byte on a full disk", 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string plain = RandomBytes(c.size, c.size);
    WriteFile(dir / "plain", plain);
    // The container is written by the hand-made layout and on the ordinary disk, so Unfake gets a
    // whole source whatever Fake does.
    WriteFile(dir / "container", Encoded(plain));
    if (c.fill) {
      int filler = open((dir / "small/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      EXPECT_GE(filler, 0);
      std::string chunk(4096, 'f');
      // Writes until the kernel takes no more, which is when write returns an error instead of a
      // count.
      while (write(filler, chunk.data(), chunk.size()) > 0) {
      }
      close(filler);
    }
    CPKLUtil::Fake(dir / "plain", dir / "small/encoded");
    CPKLUtil::Unfake(dir / "container", dir / "small/decoded");
    EXPECT_FALSE(Exists(dir / "small/encoded"));
    EXPECT_FALSE(Exists(dir / "small/decoded"));
    // The space has to be free again for the next case. The two results are removed as well, in
    // case an expectation above failed and left one behind.
    unlink((dir / "small/filler").c_str());
    unlink((dir / "small/encoded").c_str());
    unlink((dir / "small/decoded").c_str());
  }
  // The loop uses EXPECT and not ASSERT, because an ASSERT would return from the test with the
  // file system still mounted. It has to be detached before the temporary folder goes.
  umount2((dir / "small").c_str(), MNT_DETACH);
}

// A source whose size less one block passes 4 GiB; sparse, so that only the marked
// pieces take disk space and time.
TEST(Container, BeyondFourGibibytes) {
  TempDir dir;
  // Without the first block 2^32 + 1 bytes remain, a length that a 32-bit count would turn into 1.
  const std::uint64_t size = (std::uint64_t{1} << 32) + B + 1;
  // The marks are 8 bytes long, and each lies wholly before or wholly after the first block's end,
  // so none is split in the container. One of them crosses the 4 GiB offset, and the last ends one
  // byte before the end of the file.
  const std::uint64_t marks[] = {
      0, B - 16, B, (std::uint64_t{1} << 32) - 3, (std::uint64_t{1} << 32) + 5, size - 9};
  const std::string plainPath = dir / "plain";
  {
    int fd = open(plainPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Extending with ftruncate leaves a hole that reads as zeros and needs no disk blocks on a
    // file system with sparse files.
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
      close(fd);
      GTEST_SKIP() << "the file system refuses a file of " << size << " bytes";
    }
    for (std::uint64_t mark : marks) {
      std::string bytes = RandomBytes(8, mark);
      ASSERT_EQ(pwrite(fd, bytes.data(), 8, static_cast<off_t>(mark)), 8);
    }
    close(fd);
  }
  struct stat info;
  ASSERT_EQ(stat(plainPath.c_str(), &info), 0);
  // st_blocks counts units of 512 bytes. If half the size or more is really allocated, the
  // conversions below would have to move gigabytes, so the test stops here.
  if (static_cast<std::uint64_t>(info.st_blocks) * 512 >= size / 2)
    GTEST_SKIP() << "the file system does not keep sparse files";

  auto readAt = [](const std::string& inPath, std::uint64_t inOffset) {
    std::string bytes(8, '\0');
    int fd = open(inPath.c_str(), O_RDONLY);
    EXPECT_EQ(pread(fd, bytes.data(), 8, static_cast<off_t>(inOffset)), 8);
    close(fd);
    return bytes;
  };
  CPKLUtil::Fake(plainPath, dir / "container");
  ASSERT_EQ(stat((dir / "container").c_str(), &info), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(info.st_size), size);
  for (std::uint64_t mark : marks) {
    SCOPED_TRACE("mark at " + std::to_string(mark));
    // Offsets from B on move forward by one block, so B lands at 0. Offsets inside the first block
    // land after the rest: 0 goes to size - B, which is 2^32 + 1.
    std::uint64_t placed = mark >= B ? mark - B : size - B + mark;
    EXPECT_EQ(readAt(dir / "container", placed), RandomBytes(8, mark));
  }
  // The plain file is no longer needed, as the marks can be generated again from their offsets.
  unlink(plainPath.c_str());

  CPKLUtil::Unfake(dir / "container", dir / "decoded");
  ASSERT_EQ(stat((dir / "decoded").c_str(), &info), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(info.st_size), size);
  for (std::uint64_t mark : marks) {
    SCOPED_TRACE("mark at " + std::to_string(mark));
    EXPECT_EQ(readAt(dir / "decoded", mark), RandomBytes(8, mark));
  }
  // No mark lies at 2 GiB, so the hole there has to read as zeros after both conversions.
  EXPECT_EQ(readAt(dir / "decoded", std::uint64_t{1} << 31), std::string(8, '\0'));
}

// Descriptors the kernel copy refuses (a pipe) go through the bounded buffer.
TEST(ByteCopy, PipeSourceTakesTheReadWriteLoop) {
  TempDir dir;
  // This is more than a pipe holds by default, so writer and reader have to run at the same time,
  // hence the child process.
  std::string bytes = RandomBytes(3 << 20, 13);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::size_t done = 0;
    while (done < bytes.size()) {
      // A write to a pipe may take fewer bytes than offered, so the loop goes on from what was
      // taken.
      ssize_t put = write(fds[1], bytes.data() + done, bytes.size() - done);
      if (put <= 0) _exit(1);
      done += static_cast<std::size_t>(put);
    }
    // _exit ends the child without running the exit handlers and buffered output it inherited from
    // the test program.
    _exit(0);
  }
  // The copy reads to the end of the pipe, which comes only once every write end is closed. With
  // this one open it would wait forever after the child is done.
  close(fds[1]);
  int out = open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  auto copied = CopyBytes(fds[0], std::nullopt, COPY_TO_END, out);
  close(out);
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  ASSERT_TRUE(copied.has_value());
  EXPECT_EQ(*copied, bytes.size());
  EXPECT_TRUE(ReadFile(dir / "out") == bytes);
}

// The container read in place, from a file of its own or from a byte range inside a
// bigger file, against the plain bytes at every block boundary and across it.
// The container of inPlain as Fake writes it.
std::string Container(const TempDir& inDir, const std::string& inPlain) {
  // Each call replaces both files, so the function can be called in a loop with the same folder.
  WriteFile(inDir / "plain", inPlain);
  CPKLUtil::Fake(inDir / "plain", inDir / "container");
  return ReadFile(inDir / "container");
}

std::string ReadRange(const CByteSource& inSource, std::uint64_t inOffset, std::size_t inLength) {
  std::string out(inLength, '\0');
  // A single call has to deliver the whole range, even across the block boundary, since nothing
  // here asks again for a missing rest. A failed read gives an empty string, like one past the
  // end.
  ssize_t got = inSource.ReadAt(out.data(), inLength, inOffset);
  out.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return out;
}

TEST(ContainerReader, GivesThePlainBytesAtEveryOffsetInsideABiggerFile) {
  TempDir dir;
  const std::size_t sizes[] = {0, 1, B - 1, B, B + 1, 2 * B, 3 * B + 5};
  // The leading bytes make the range start at offset 1000 instead of 0. The trailing ones would
  // appear in the result if a read ran past the end of the range.
  const std::string before = RandomBytes(1000, 1), after = RandomBytes(777, 2);
  for (std::size_t size : sizes) {
    SCOPED_TRACE("size " + std::to_string(size));
    const std::string plain = RandomBytes(size, size + 3);
    WriteFile(dir / "bigger", before + Container(dir, plain) + after);
    CUniqueFd fd(open((dir / "bigger").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.IsValid());
    CContainerReader reader(fd.Get(), before.size(), size);
    ASSERT_EQ(reader.Length(), size);
    EXPECT_TRUE(ReadRange(reader, 0, size + 100) == plain) << "whole, asked for more";
    // Reads that start and end on each side of the boundary, and past the end.
    const std::uint64_t starts[] = {0, 1, B - 1, B, B + 1, size};
    for (std::uint64_t start : starts) {
      for (std::size_t length : {std::size_t{1}, std::size_t{2}, B, B + 2}) {
        // substr cuts a length that is too long but throws on a start beyond the end, as with
        // start 1 and size 0, so such starts expect nothing.
        std::string expected = start < size ? plain.substr(start, length) : "";
        EXPECT_TRUE(ReadRange(reader, start, length) == expected)
            << "at " << start << " for " << length;
      }
    }
    // The file does have bytes at this place, from the trailing part, but they are outside the
    // range.
    EXPECT_EQ(ReadRange(reader, size + 5, 10), "");
  }
}

TEST(ContainerReader, UnpacksAnArchiveFromARangeWithoutADecodedCopy) {
  TempDir dir;
  pkltest::MakeDirs(dir / "src/Data/sub");
  const std::string large = RandomBytes(300000, 9);
  WriteFile(dir / "src/Data/sub/large", large);
  WriteFile(dir / "src/Data/small", "small");
  ASSERT_TRUE(CPKLUtil::Compress(dir / "src/Data", dir / "archive"));
  const std::string container = Container(dir, ReadFile(dir / "archive"));
  WriteFile(dir / "bigger", "launcher bytes" + container + "trailer");
  CUniqueFd fd(open((dir / "bigger").c_str(), O_RDONLY | O_CLOEXEC));
  // The range starts at 14, the length of "launcher bytes", and leaves out the trailer. Changing
  // that text means changing this number.
  CContainerReader reader(fd.Get(), 14, container.size());
  CFailure failure;
  ASSERT_TRUE(ExtractArchive(reader, dir / "W", CArchiveRules{"range", "Data"}, nullptr, failure))
      << failure.Describe();
  EXPECT_TRUE(ReadFile(dir / "W/Data/sub/large") == large);
  EXPECT_EQ(ReadFile(dir / "W/Data/small"), "small");
  EXPECT_EQ(pkltest::ListTree(dir / "W"),
            (std::vector<std::string>{"Data/", "Data/small", "Data/sub/", "Data/sub/large"}));

  // Only Data/ was allowed: the same range read as an information archive is refused.
  CFailure refused;
  // The reader can be used a second time because each read names its own offset, so there is no
  // position to reset.
  EXPECT_FALSE(
      ExtractArchive(reader, dir / "W2", CArchiveRules{"range", "Info"}, nullptr, refused));
  EXPECT_TRUE(refused.IsDamage()) << refused.Describe();
  // The refusal has to come before anything from the archive is left in the folder.
  EXPECT_EQ(pkltest::ListTree(dir / "W2"), std::vector<std::string>{});
}

}  // namespace
