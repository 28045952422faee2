// The multi-member gzip form Compress writes: any gzip reader unpacks it, gzip from
// elsewhere still unpacks, and any damage to a member, its size field or the file's
// end gives false without touching anything outside the destination.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "PKLStandard/Linux/CPKLUtil.h"
#include "PKLStandard/Linux/frames/CParallelFrameInput.h"
#include "PKLStandard/Linux/gzip/CGzipMember.h"
#include "PKLStandard/Linux/io/CFileRange.h"
#include "PKLStandard/Linux/io/CUniqueFd.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TreeSnapshot.h"

using veltomark_pkl::CPKLUtil;

namespace pkltest {
namespace {

// Both values count bytes of the compressed file. The size covers the whole member, header and
// trailer included, so offset + size is where the next member starts and offset + size - 4 is the
// trailer's length field.
struct Member {
  size_t offset;
  size_t size;
};

// Starts at the highest byte and shifts each earlier one in below it: bytes 01 02 00 00 give
// 0x0201, which is 513. The cast to unsigned char matters, since a byte such as 0x80 could
// otherwise be sign-extended and set all the upper bits. The caller must make sure that four bytes
// exist at inAt.
uint32_t Little32(const std::string& inBytes, size_t inAt) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(inBytes[inAt + static_cast<size_t>(i)]);
  return value;
}

// Overwrites four bytes in place, lowest first, so the file keeps its length and a size field can
// be falsified without moving anything else.
void PutLittle32(std::string& ioBytes, size_t inAt, uint32_t inValue) {
  for (int i = 0; i < 4; ++i)
    ioBytes[inAt + static_cast<size_t>(i)] = static_cast<char>(inValue >> (8 * i));
}

// The members of a file in the multi-member form, found by their size fields.
std::vector<Member> Members(const std::string& inFile) {
  std::vector<Member> out;
  // Twenty bytes reach from the member's start through its size field: 10 of fixed gzip header, 2
  // of extra-field length, 2 of subfield id at 12, 2 of subfield length, and 4 of size at 16.
  // Checking for them here keeps the reads below within the file.
  for (size_t at = 0; at + 20 <= inFile.size();) {
    if (inFile.compare(at, 4, "\x1f\x8b\x08\x04") != 0 || inFile.compare(at + 12, 2, "PK") != 0)
      break;
    size_t size = Little32(inFile, at + 16);
    // A size of zero would leave the offset where it is and loop forever.
    if (size == 0) break;
    out.push_back({at, size});
    at += size;
  }
  return out;
}

// Gives each test a freshly packed tree, the archive's bytes and its member list. If packing
// fails, the fatal assertion in SetUp keeps the test body from running.
class MultiMember : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeDirs(m_Dir / "Data/sub");
    // Incompressible content, so that the archive has several members.
    WriteFile(m_Dir / "Data/random.bin", RandomBytes(3 << 20, 1));
    WriteFile(m_Dir / "Data/sub/text.txt", std::string(200000, 't'));
    WriteFile(m_Dir / "Data/sub/small", "small");
    ASSERT_TRUE(CPKLUtil::Compress(m_Dir / "Data", m_Dir / "a.tgz"));
    m_Archive = ReadFile(m_Dir / "a.tgz");
    m_Members = Members(m_Archive);
    // A folder next to the extraction target, not part of the archive. The damage test compares it
    // after each refused archive to see that nothing outside the target changed.
    MakeDirs(m_Dir / "S");
    WriteFile(m_Dir / "S/keep", "keep");
  }

  TempDir m_Dir;
  std::string m_Archive;
  std::vector<Member> m_Members;
};

TEST_F(MultiMember, IsAStandardGzipFileOfIndependentMembers) {
  ASSERT_GE(m_Members.size(), 4u) << "three data members and the end marker";
  const Member& last = m_Members.back();
  // Members starts each member where the one before ended, so a last member ending at the file's
  // end means there are no gaps and no stray bytes.
  EXPECT_EQ(last.offset + last.size, m_Archive.size()) << "members cover the whole file";
  // A gzip member's last four bytes hold the length of its uncompressed content, so zero here
  // means the member carries nothing.
  EXPECT_EQ(Little32(m_Archive, last.offset + last.size - 4), 0u) << "ends with an empty member";
  for (const Member& m : m_Members)
    EXPECT_LE(Little32(m_Archive, m.offset + m.size - 4),
              veltomark_pkl::CGzipMemberCodec::MEMBER_MAXIMUM);

  RunResult tested = pkltest::Run({"/bin/gzip", "-t", m_Dir / "a.tgz"});
  EXPECT_EQ(tested.status, 0) << tested.err;
  // The word after the script becomes $0 and the archive's path $1, so the path needs no quoting
  // of its own. The status is that of tar, the last command in the pipe.
  RunResult listed =
      pkltest::Run({"/bin/sh", "-c", "gzip -dc \"$1\" | tar -tf -", "sh", m_Dir / "a.tgz"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  // SetUp writes text.txt before small, so this order also shows that entries are sorted by name
  // and not by creation, each folder ahead of its contents.
  EXPECT_EQ(listed.out, "Data/\nData/random.bin\nData/sub/\nData/sub/small\nData/sub/text.txt\n");
  // pigz is optional: without it this comparison is skipped and the test still passes.
  if (access("/usr/bin/pigz", X_OK) == 0) {
    RunResult same =
        pkltest::Run({"/bin/sh", "-c", "gzip -dc \"$1\" > \"$2\" && pigz -dc \"$1\" | cmp - \"$2\"",
                      "sh", m_Dir / "a.tgz", m_Dir / "b"});
    EXPECT_EQ(same.status, 0) << same.err << same.out;
  }
  ASSERT_TRUE(CPKLUtil::Extract(m_Dir / "a.tgz", m_Dir / "W"));
  EXPECT_EQ(Differences(Snapshot(m_Dir / "Data"), Snapshot(m_Dir / "W/Data")), "");
}

// Members end where the content says: bytes put into the middle of a file change only
// the members around them (and those holding the file's tar header and its end, which
// record its size), and everything after them comes out as the same bytes.
TEST(RsyncableMembers, AnEditChangesOnlyTheMembersAroundIt) {
  TempDir dir;
  MakeDirs(dir / "Data");
  auto text = [](unsigned inSeed) {
    std::string lines;
    for (unsigned i = inSeed; lines.size() < (6u << 20); ++i)
      lines += "line " + std::to_string(i * 2654435761u % 100000) + (i % 9 ? " and more\n" : "\n");
    return lines;
  };
  std::string edited = text(1);
  WriteFile(dir / "Data/a.txt", edited);
  WriteFile(dir / "Data/b.txt", text(7));
  ASSERT_TRUE(CPKLUtil::Compress(dir / "Data", dir / "before.tgz"));
  // The 22 inserted bytes shift the rest of a.txt. Cuts at fixed distances would then change every
  // later member holding that text; cuts chosen by content fall at the same places in it again.
  edited.insert(edited.size() / 2, "an edit in the middle\n");
  WriteFile(dir / "Data/a.txt", edited);
  ASSERT_TRUE(CPKLUtil::Compress(dir / "Data", dir / "after.tgz"));

  const std::string before = ReadFile(dir / "before.tgz"), after = ReadFile(dir / "after.tgz");
  std::vector<Member> old = Members(before), now = Members(after);
  ASSERT_GE(old.size(), 8u);
  std::vector<std::string> oldBytes;
  for (const Member& m : old) oldBytes.push_back(before.substr(m.offset, m.size));
  size_t changed = 0;
  // Members are matched by their bytes and not by position, because an edit may move offsets and
  // change the number of members.
  for (const Member& m : now) {
    if (std::find(oldBytes.begin(), oldBytes.end(), after.substr(m.offset, m.size)) ==
        oldBytes.end())
      ++changed;
  }
  // The lower bound shows that the edit registered at all: the tar header near the start and the
  // text in the middle of a.txt lie too far apart to share a member. The upper bound asks for
  // fewer than half, so 5 of 12 passes and 6 of 12 does not.
  EXPECT_GE(changed, 2u);
  EXPECT_LT(changed * 2, now.size()) << changed << " of " << now.size() << " members changed";
  // b.txt is the second half of the stream: its members are all the same bytes.
  size_t same = 0;
  // Counts equal bytes backwards from both ends of file. The bound by the shorter archive stops
  // the index from running below zero.
  while (same < std::min(before.size(), after.size()) &&
         before[before.size() - 1 - same] == after[after.size() - 1 - same])
    ++same;
  // Half the archive less 512 KiB leaves room for a member that straddles the border between the
  // two files. The subtraction is unsigned, so it relies on an archive of at least 1 MiB.
  EXPECT_GT(same, after.size() / 2 - (512u << 10));
}

// The parallel reader gives the whole stream whatever it may hold at once (nothing past
// the member it waits for, too) and however many threads decode, with members of every
// length: content without a cut (a short pattern over and over) runs them to the maximum.
TEST(MemberReader, GivesTheWholeStreamWhateverItMayHold) {
  TempDir dir;
  MakeDirs(dir / "Data");
  std::string pattern;
  while (pattern.size() < (7u << 20)) pattern += "0123456789abcdef";
  WriteFile(dir / "Data/pattern", pattern);
  WriteFile(dir / "Data/random.bin", RandomBytes(3 << 20, 2));
  WriteFile(dir / "Data/tail", std::string(300000, 't'));
  ASSERT_TRUE(CPKLUtil::Compress(dir / "Data", dir / "a.tgz"));
  const std::string archive = ReadFile(dir / "a.tgz");
  size_t longest = 0;
  for (const Member& m : Members(archive))
    longest = std::max<size_t>(longest, Little32(archive, m.offset + m.size - 4));
  // Proves that the repeated pattern really produced a member of full length; without one the loop
  // below would not cover that case.
  EXPECT_EQ(longest, veltomark_pkl::CGzipMemberCodec::MEMBER_MAXIMUM);
  RunResult plain = pkltest::Run({"/bin/gzip", "-dc", dir / "a.tgz"});
  ASSERT_EQ(plain.status, 0) << plain.err;

  // Decodes exactly like the usual format and differs only in its allowance. With zero bytes
  // allowed, the reader must still admit the member it needs next, or it could never deliver
  // anything.
  struct Tight : veltomark_pkl::CGzipMemberFormat {
    size_t BytesInFlight(unsigned) const override { return 0; }
  };
  const veltomark_pkl::CGzipMemberFormat usual;
  const Tight tight;
  // Declared before the range and the readers, so the descriptor is closed only after they are
  // gone.
  veltomark_pkl::CUniqueFd fd(open((dir / "a.tgz").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.IsValid());
  const veltomark_pkl::CFileRange source(fd.Get(), 0, archive.size());
  // The casts give both list elements one type; the two pointers have different types, and the
  // list could not be deduced from them.
  for (const veltomark_pkl::CFrameFormat* format :
       {static_cast<const veltomark_pkl::CFrameFormat*>(&usual),
        static_cast<const veltomark_pkl::CFrameFormat*>(&tight)}) {
    for (unsigned threads : {1u, 2u, 8u}) {
      SCOPED_TRACE((format == &usual ? "usual, " : "tight, ") + std::to_string(threads));
      veltomark_pkl::CParallelFrameInput input(source, *format, threads);
      std::string content;
      const void* piece = nullptr;
      ssize_t got;
      while ((got = input.Read(&piece)) > 0)
        content.append(static_cast<const char*>(piece), static_cast<size_t>(got));
      // The loop also ends on a negative result, so this tells a proper end of stream from a
      // failed read.
      EXPECT_EQ(got, 0);
      // Compared inside EXPECT_TRUE so that a mismatch prints two sizes and not megabytes of
      // binary content.
      EXPECT_TRUE(content == plain.out) << content.size() << " bytes against " << plain.out.size();
    }
  }
}

TEST_F(MultiMember, GzipFromElsewhereStillUnpacks) {
  // One stream (gzip's own), and several plain members without our size fields.
  RunOptions inScratch;
  inScratch.cwd = m_Dir.path();
  // two.tgz is two gzip members joined by appending. head takes bytes 1 to 1000000 and tail starts
  // at byte 1000001, so the halves meet without gap or overlap, and they use different compression
  // levels.
  RunResult made = pkltest::Run({"/bin/sh", "-c",
                                 "gzip -dc a.tgz > plain.tar && gzip -6 -c plain.tar > one.tgz && "
                                 "head -c 1000000 plain.tar | gzip -c > two.tgz && "
                                 "tail -c +1000001 plain.tar | gzip -1 -c >> two.tgz"},
                                inScratch);
  ASSERT_EQ(made.status, 0) << made.err;
  for (const char* name : {"one.tgz", "two.tgz"}) {
    SCOPED_TRACE(name);
    std::string w = m_Dir / (std::string("W-") + name);
    ASSERT_TRUE(CPKLUtil::Extract(m_Dir / name, w));
    EXPECT_EQ(Differences(Snapshot(m_Dir / "Data"), Snapshot(w + "/Data")), "");
  }
}

TEST_F(MultiMember, MembersHoldingAnotherArchiveFormatStillUnpack) {
  // The member form around a cpio archive instead of a tar stream.
  RunOptions inScratch;
  inScratch.cwd = m_Dir.path();
  RunResult made =
      pkltest::Run({"/bin/sh", "-c", "find Data | cpio -o -H newc > plain.cpio"}, inScratch);
  ASSERT_EQ(made.status, 0) << made.err;
  std::string plain = ReadFile(m_Dir / "plain.cpio");
  veltomark_pkl::CGzipMemberCodec codec;
  std::string file;
  std::vector<unsigned char> member;
  // The cpio file is a little over 3 MiB, so offsets 0, 1 and 2 MiB give full chunks and offset 3
  // MiB gives the shorter rest.
  for (size_t at = 0; at <= plain.size(); at += 1 << 20) {
    size_t length = std::min<size_t>(1 << 20, plain.size() - at);
    ASSERT_TRUE(
        codec.Encode(reinterpret_cast<const unsigned char*>(plain.data() + at), length, member));
    file.append(member.begin(), member.end());
    if (length == 0) break;
  }
  // An empty member closes the file, as it does in the archives Compress writes.
  ASSERT_TRUE(codec.Encode(nullptr, 0, member));
  file.append(member.begin(), member.end());
  WriteFile(m_Dir / "c.cpio.gz", file);
  ASSERT_GE(Members(file).size(), 4u);
  ASSERT_TRUE(CPKLUtil::Extract(m_Dir / "c.cpio.gz", m_Dir / "W"));
  EXPECT_EQ(ReadFile(m_Dir / "W/Data/random.bin"), ReadFile(m_Dir / "Data/random.bin"));
  EXPECT_EQ(ReadFile(m_Dir / "W/Data/sub/small"), "small");
}

TEST_F(MultiMember, DamageAnywhereGivesFalse) {
  // With at least four members, the second, the last data member and the end marker are three
  // different ones, so each case below hits the place it names.
  ASSERT_GE(m_Members.size(), 4u);
  const Member& second = m_Members[1];
  const Member& end = m_Members.back();
  const Member& lastData = m_Members[m_Members.size() - 2];
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::vector<Case> cases;
  // Each case changes its own copy of the good archive, so a refusal can be put down to that one
  // change.
  auto damaged = [&](const char* inName, auto inChange) {
    std::string bytes = m_Archive;
    inChange(bytes);
    cases.push_back({inName, bytes});
  };
  damaged("byte flipped in deflate data", [&](std::string& b) { b[second.offset + 5000] ^= 1; });
  // The trailer is four bytes of checksum followed by four of length, hence 8 and 4 bytes back
  // from the member's end.
  damaged("crc changed", [&](std::string& b) { b[second.offset + second.size - 8] ^= 1; });
  damaged("input size changed", [&](std::string& b) { b[second.offset + second.size - 4] ^= 1; });
  damaged("size field one too large", [&](std::string& b) {
    PutLittle32(b, second.offset + 16, static_cast<uint32_t>(second.size + 1));
  });
  damaged("size field one too small", [&](std::string& b) {
    PutLittle32(b, second.offset + 16, static_cast<uint32_t>(second.size - 1));
  });
  damaged("size field far too large",
          [&](std::string& b) { PutLittle32(b, second.offset + 16, 0x7fffffff); });
  // The last data member and the end marker reach exactly to the file's end, so one more byte is
  // the smallest size that overshoots it.
  damaged("size field past the end of the file", [&](std::string& b) {
    PutLittle32(b, lastData.offset + 16, static_cast<uint32_t>(lastData.size + end.size + 1));
  });
  damaged("first member's size field lies", [&](std::string& b) {
    PutLittle32(b, 16, static_cast<uint32_t>(m_Members[0].size + 1));
  });
  damaged("first member's size field far too large",
          [&](std::string& b) { PutLittle32(b, 16, 0x7fffffff); });
  // Turns the id "PK" into "PQ". The member is still valid gzip, since readers skip subfields they
  // don't know, but it no longer has a recognised size field.
  damaged("subfield id changed", [&](std::string& b) { b[second.offset + 13] = 'Q'; });
  // All the data is still there and every remaining member is whole, so only the absent marker can
  // reveal the cut.
  damaged("end marker missing", [&](std::string& b) { b.resize(end.offset); });
  damaged("cut after the first member", [&](std::string& b) { b.resize(second.offset); });
  damaged("cut inside a member", [&](std::string& b) { b.resize(second.offset + 100); });
  damaged("cut inside the end marker", [&](std::string& b) { b.resize(b.size() - 3); });
  damaged("bytes after the end marker", [&](std::string& b) { b += "garbage"; });
  // Both members keep valid checksums and sizes, and the file keeps its length; only the joined
  // content is out of order, with the tar stream's beginning no longer first.
  damaged("members swapped", [&](std::string& b) {
    std::string first = b.substr(m_Members[0].offset, m_Members[0].size);
    std::string two = b.substr(second.offset, second.size);
    b.replace(0, first.size() + two.size(), two + first);
  });
  TreeSnapshot sentinel = Snapshot(m_Dir / "S");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(m_Dir / "bad.tgz", c.bytes);
    EXPECT_FALSE(CPKLUtil::Extract(m_Dir / "bad.tgz", m_Dir / "W"));
    EXPECT_EQ(Differences(sentinel, Snapshot(m_Dir / "S")), "");
  }
  std::vector<std::string> around;
  // rfind with position 0 is a prefix test. Leaving out the source, the target and the sentinel,
  // only the two archives may remain, so a leftover temporary file beside them fails the test.
  for (const std::string& path : ListTree(m_Dir.path()))
    if (path.rfind("W/", 0) != 0 && path.rfind("Data", 0) != 0 && path.rfind("S/", 0) != 0)
      around.push_back(path);
  EXPECT_EQ(around, (std::vector<std::string>{"a.tgz", "bad.tgz"}));
}

// A payload too small for ISA-L is inflated by the other inflater, with the same checks.
TEST(SmallMembers, DamageGivesFalse) {
  TempDir dir;
  MakeDirs(dir / "Data");
  WriteFile(dir / "Data/text.txt", RandomBytes(20000, 2) + std::string(20000, 't'));
  ASSERT_TRUE(CPKLUtil::Compress(dir / "Data", dir / "a.tgz"));
  // The undamaged archive must unpack first; otherwise the refusals below would prove nothing
  // about the damage.
  ASSERT_TRUE(CPKLUtil::Extract(dir / "a.tgz", dir / "W"));
  EXPECT_EQ(ReadFile(dir / "W/Data/text.txt"), ReadFile(dir / "Data/text.txt"));
  const std::string archive = ReadFile(dir / "a.tgz");
  std::vector<Member> members = Members(archive);
  ASSERT_EQ(members.size(), 2u) << "one data member and the end marker";
  const Member& data = members[0];
  struct Case {
    const char* name;
    size_t at;  // the byte changed
  };
  // The 20000 random bytes hardly compress, so the middle of the member lies well inside the
  // deflate data. The last byte is the length's high byte: flipping its lowest bit takes it from 0
  // to 1 and claims 16777216 bytes too many.
  const Case cases[] = {
      {"byte flipped in deflate data", data.offset + data.size / 2},
      {"crc changed", data.offset + data.size - 8},
      {"input size changed", data.offset + data.size - 4},
      {"input size's high byte changed", data.offset + data.size - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = archive;
    bytes[c.at] ^= 1;
    WriteFile(dir / "bad.tgz", bytes);
    // Each case gets its own destination, so nothing left by an earlier one can affect the result.
    EXPECT_FALSE(CPKLUtil::Extract(dir / "bad.tgz", dir / (std::string("W-") + c.name)));
  }
}

}  // namespace
}  // namespace pkltest
