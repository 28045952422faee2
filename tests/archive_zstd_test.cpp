// The zstd form of the payload: any zstd reader unpacks it, the same bytes give the
// same file whatever the number of threads, and any damage or hostile header gives
// false without touching anything outside the destination.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "PKLStandard/Linux/CPKLUtil.h"
#include "PKLStandard/Linux/archive/CCompression.h"
#include "PKLStandard/Linux/frames/CParallelFrameWriter.h"
#include "PKLStandard/Linux/io/CFileRange.h"
#include "PKLStandard/Linux/io/CUniqueFd.h"
#include "PKLStandard/Linux/zstd/CZstdFrame.h"
#include "tests/support/HandMadeZstd.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TreeSnapshot.h"

using veltomark_pkl::CCompression;
using veltomark_pkl::CPKLUtil;
using veltomark_pkl::CZstdFrameCodec;

namespace pkltest {
namespace {

const CCompression kZstd{CCompression::Kind::zstd, 3};

// SetUp makes a fresh archive of several frames for each test and keeps its bytes in memory. Tests
// can then change copies of them by frame offset while the file on disk stays whole.
class ZstdFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeDirs(m_Dir / "Data/sub");
    // Incompressible content, so that the archive has several frames.
    WriteFile(m_Dir / "Data/random.bin", RandomBytes(9 << 20, 1));
    WriteFile(m_Dir / "Data/sub/text.txt", std::string(200000, 't'));
    WriteFile(m_Dir / "Data/sub/small", "small");
    ASSERT_TRUE(veltomark_pkl::CompressFolder(m_Dir / "Data", m_Dir / "a.tar.zst", kZstd));
    m_Archive = ReadFile(m_Dir / "a.tar.zst");
    // The qualifier is needed: within this class the plain name ZstdFrames means the class itself,
    // not the function that finds the frames.
    m_Frames = pkltest::ZstdFrames(m_Archive);
    MakeDirs(m_Dir / "S");
    WriteFile(m_Dir / "S/keep", "keep");
  }

  TempDir m_Dir;
  std::string m_Archive;
  std::vector<ZstdFrameAt> m_Frames;
};

TEST_F(ZstdFrames, IsAStandardZstdStreamOfIndependentFrames) {
  // An ASSERT, since back() below needs at least one frame and would be undefined on an empty
  // list.
  ASSERT_GE(m_Frames.size(), 4u) << "three data frames and the end marker";
  const ZstdFrameAt& last = m_Frames.back();
  EXPECT_EQ(last.offset + last.size, m_Archive.size()) << "frames cover the whole file";
  EXPECT_TRUE(m_Archive.substr(last.offset) == ZstdEndMarker()) << "ends with an empty frame";

  // zstd's own reader, and libarchive's (bsdtar), read it as one stream.
  RunResult listed =
      pkltest::Run({"/bin/sh", "-c", "zstd -dc \"$1\" | tar -tf - && bsdtar -tf \"$1\"", "sh",
                    m_Dir / "a.tar.zst"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  // The shell command prints two listings one after the other, first by zstd with tar and then by
  // bsdtar, which runs only if the first pipe succeeds. That is why the output is expected to be
  // these names twice.
  const std::string names =
      "Data/\nData/random.bin\nData/sub/\nData/sub/small\nData/sub/text.txt\n";
  EXPECT_EQ(listed.out, names + names);
  ASSERT_TRUE(CPKLUtil::Extract(m_Dir / "a.tar.zst", m_Dir / "W"));
  EXPECT_EQ(Differences(Snapshot(m_Dir / "Data"), Snapshot(m_Dir / "W/Data")), "");
  veltomark_pkl::CUniqueFd fd(open((m_Dir / "a.tar.zst").c_str(), O_RDONLY | O_CLOEXEC));
  // The archive was made at level 3, but the description names just the kind, without a level.
  EXPECT_EQ(
      veltomark_pkl::DescribeCompression(veltomark_pkl::CFileRange(fd.Get(), 0, m_Archive.size())),
      "zstd");
}

TEST_F(ZstdFrames, TheSameBytesWhateverTheThreads) {
  // Half random and half repeated bytes give frames that take different time to compress, so with
  // several threads they may be done out of order. The 11534336 bytes go in as 115 pieces of
  // 100003 and a last one of 33991.
  const std::string plain = RandomBytes(6 << 20, 3) + std::string(5 << 20, 'x');
  std::vector<std::string> made;
  for (unsigned threads : {1u, 2u, 8u}) {
    const std::string path = m_Dir / ("t" + std::to_string(threads));
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    {
      // The inner scope destroys the writer before fd is closed, so nothing it still does at its
      // end meets a closed descriptor.
      const veltomark_pkl::CZstdFrameFormat format(3);
      veltomark_pkl::CParallelFrameWriter writer(fd, format, threads);
      // Pieces that do not line up with the frames.
      for (size_t at = 0; at < plain.size(); at += 100003)
        ASSERT_TRUE(writer.Write(plain.data() + at, std::min<size_t>(100003, plain.size() - at)));
      ASSERT_TRUE(writer.Finish());
    }
    close(fd);
    made.push_back(ReadFile(path));
  }
  // Compared as a whole: a difference would print megabytes.
  EXPECT_TRUE(made[0] == made[1]) << "1 and 2 threads differ";
  EXPECT_TRUE(made[0] == made[2]) << "1 and 8 threads differ";
  EXPECT_TRUE(made[0] == ZstdFramed(plain, 3)) << "frames end where the content says";
}

// Extract must not depend on the layout of its own writer. The first file comes from zstd's
// command line with a checksum, the second without one, and neither has the size heads or the end
// marker of this project's archives.
TEST_F(ZstdFrames, ZstdFromElsewhereStillUnpacks) {
  RunOptions inScratch;
  inScratch.cwd = m_Dir.path();
  RunResult made =
      pkltest::Run({"/bin/sh", "-c",
                    "zstd -dc a.tar.zst > plain.tar && zstd -q -3 -c plain.tar > "
                    "one.tar.zst && zstd -q --no-check -c plain.tar > nocheck.tar.zst"},
                   inScratch);
  ASSERT_EQ(made.status, 0) << made.err;
  for (const char* name : {"one.tar.zst", "nocheck.tar.zst"}) {
    SCOPED_TRACE(name);
    std::string w = m_Dir / (std::string("W-") + name);
    ASSERT_TRUE(CPKLUtil::Extract(m_Dir / name, w));
    EXPECT_EQ(Differences(Snapshot(m_Dir / "Data"), Snapshot(w + "/Data")), "");
  }
}

TEST_F(ZstdFrames, DamageAndHostileHeadersGiveFalse) {
  ASSERT_GE(m_Frames.size(), 4u);
  const ZstdFrameAt& first = m_Frames[0];
  const ZstdFrameAt& second = m_Frames[1];
  const ZstdFrameAt& end = m_Frames.back();
  const std::string content = std::string(1 << 20, 'z');
  const std::string endMarker = ZstdEndMarker();
  // Joins one hand-made frame to the end marker, so that a case is not refused merely because the
  // marker is absent.
  auto alone = [&](const ZstdHeader& inHeader, const std::string& inContent) {
    return HandMadeZstdFrame(inContent, inHeader) + endMarker;
  };
  // Writes the value lowest byte first, as zstd stores its numbers: 0x7fffffff becomes ff ff ff
  // 7f. The place must lie at least four bytes before the end of ioBytes.
  auto put32 = [](std::string& ioBytes, size_t inAt, uint32_t inValue) {
    for (int i = 0; i < 4; ++i)
      ioBytes[inAt + static_cast<size_t>(i)] = static_cast<char>(inValue >> (8 * i));
  };
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::vector<Case> cases;
  // Each case starts from a fresh copy of the good archive, and inChange alters that copy by
  // reference, so the changes do not add up.
  auto damaged = [&](const char* inName, auto inChange) {
    std::string bytes = m_Archive;
    inChange(bytes);
    cases.push_back({inName, bytes});
  };
  damaged("byte flipped in a block", [&](std::string& b) { b[second.offset + 5000] ^= 1; });
  // A zstd frame with a checksum ends in its four bytes, so the last byte of the frame belongs to
  // it.
  damaged("checksum changed", [&](std::string& b) { b[second.offset + second.size - 1] ^= 1; });
  // No offset is added because the first frame starts at 0. The first size head below and the swap
  // of frames rely on this as well.
  damaged("first frame's checksum changed", [&](std::string& b) { b[first.size - 2] ^= 1; });
  // The 16 bytes at the start of a frame are its size head. Zstd's own header follows with a magic
  // number of 4 bytes, a descriptor and a window byte, so the content size begins 6 bytes further
  // on.
  damaged("content size changed", [&](std::string& b) { b[second.offset + 16 + 6] ^= 1; });
  damaged("size head one too large", [&](std::string& b) {
    // The field at offset 12 counts what follows the 16 bytes of the head: a frame of 1000 bytes
    // in all records 984. This case would write 985, and the next one 983.
    put32(b, second.offset + 12, static_cast<uint32_t>(second.size - 16 + 1));
  });
  damaged("size head one too small", [&](std::string& b) {
    put32(b, second.offset + 12, static_cast<uint32_t>(second.size - 16 - 1));
  });
  damaged("size head far too large",
          [&](std::string& b) { put32(b, second.offset + 12, 0x7fffffff); });
  damaged("first size head far too large", [&](std::string& b) { put32(b, 12, 0x7fffffff); });
  damaged("id changed", [&](std::string& b) { b[second.offset + 9] = 'Q'; });
  // The cut falls exactly between two frames, so what is left consists of whole frames with good
  // checksums. The absence of the end marker is the one sign that something is gone; the next case
  // is the same with a single frame left.
  damaged("end marker missing", [&](std::string& b) { b.resize(end.offset); });
  damaged("cut after the first frame", [&](std::string& b) { b.resize(second.offset); });
  damaged("cut inside a frame", [&](std::string& b) { b.resize(second.offset + 100); });
  damaged("cut inside the end marker", [&](std::string& b) { b.resize(b.size() - 3); });
  damaged("bytes after the end marker", [&](std::string& b) { b += "garbage"; });
  damaged("frames swapped", [&](std::string& b) {
    // Both frames stay whole, so their own checksums still hold and just their order is wrong.
    // Together they keep their length, so the frames after them do not move.
    std::string one = b.substr(first.offset, first.size);
    std::string two = b.substr(second.offset, second.size);
    b.replace(0, one.size() + two.size(), two + one);
  });
  // Hostile headers around real blocks, each alone before the end marker.
  cases.push_back({"a window of 2 GiB", alone({content.size(), 31}, content)});
  // The fields are the content size, the window as a power of two, whether there is a checksum,
  // and the dictionary id. 24 means 16 MiB, one step above the 23, or 8 MiB, that the decoding
  // test below accepts.
  cases.push_back({"a window just over the bound", alone({content.size(), 24}, content)});
  // The header claims 1 TiB while the blocks hold 1 MiB. The shift needs a 64-bit constant, as 1
  // << 40 does not fit an int.
  cases.push_back({"a content size of 1 TiB", alone({1ull << 40}, content)});
  cases.push_back({"no content size", alone({std::nullopt}, content)});
  cases.push_back({"no checksum", alone({content.size(), 22, false}, content)});
  cases.push_back({"a dictionary", alone({content.size(), 22, true, 7}, content)});
  // Blocks of 16 MiB of zeros behind a header that records 1 MiB: decoding stops at
  // the recorded size, never holding more.
  cases.push_back(
      {"blocks giving more than recorded", alone({1 << 20, 23}, std::string(16 << 20, '\0'))});
  // A content size over the bound, though window and blocks are as recorded.
  cases.push_back(
      {"content over 8 MiB", alone({(8 << 20) + 1, 23}, std::string((8 << 20) + 1, '\0'))});

  // A hand-made frame within the bounds unpacks: the cases above fail for their header.
  ASSERT_TRUE(CPKLUtil::Extract(m_Dir / "a.tar.zst", m_Dir / "W-good"));
  // S is recorded after the good extraction, so a difference found in the loop comes from one of
  // the bad archives.
  TreeSnapshot sentinel = Snapshot(m_Dir / "S");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(m_Dir / "bad.tar.zst", c.bytes);
    // All cases unpack into the same W, and what a refused archive leaves there is not checked.
    // The test is about the result and about S staying as it was.
    EXPECT_FALSE(CPKLUtil::Extract(m_Dir / "bad.tar.zst", m_Dir / "W"));
    EXPECT_EQ(Differences(sentinel, Snapshot(m_Dir / "S")), "");
  }
}

// The hand-made frames decode where their header is within the bounds, so the refusals
// above come from the header alone.
TEST(HandMadeZstdFrames, WithinTheBoundsTheyDecode) {
  // 64 KiB of random bytes followed by 1 MiB of one letter cover content that does not compress as
  // well as content that does. The header records the true size and a window of 8 MiB.
  const std::string content = RandomBytes(1 << 16, 5) + std::string(1 << 20, 'z');
  const std::string frame = HandMadeZstdFrame(content, {content.size(), 23});
  CZstdFrameCodec codec;
  std::vector<unsigned char> out;
  ASSERT_TRUE(
      codec.Decode(reinterpret_cast<const unsigned char*>(frame.data()), frame.size(), out));
  EXPECT_EQ(std::string(out.begin(), out.end()), content);
}

// Levels from 1 to 22 are taken and the limits 0 and 23 refused, as are an empty level, a sign,
// trailing text, capitals and a level for gzip. A name comes back as it was given, so "zstd" does
// not turn into "zstd:3".
TEST(CompressionNames, ParseAndName) {
  struct Case {
    const char* text;
    const char* name;  // nullptr: refused
  };
  const Case cases[] = {{"gzip", "gzip"},       {"zstd", "zstd"},       {"zstd:1", "zstd:1"},
                        {"zstd:19", "zstd:19"}, {"zstd:22", "zstd:22"}, {"zstd:0", nullptr},
                        {"zstd:23", nullptr},   {"zstd:", nullptr},     {"zstd:-3", nullptr},
                        {"zstd:3x", nullptr},   {"xz", nullptr},        {"", nullptr},
                        {"ZSTD", nullptr},      {"gzip:6", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = CCompression::Parse(c.text);
    // A refusal has to carry the text that was given and EINVAL. The continue keeps the checks on
    // a parsed value from running without one.
    if (!c.name) {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.failure().context, c.text);
      EXPECT_EQ(parsed.failure().error, EINVAL);
      continue;
    }
    ASSERT_TRUE(parsed) << parsed.failure().Line();
    EXPECT_EQ(parsed->Name(), c.name);
  }
}

}  // namespace
}  // namespace pkltest
