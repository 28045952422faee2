// One-file bundles: the trailer read byte for byte, the index of the tar, the bundle
// model answering a one-file bundle as it answers the folder it was made from,
// pklpack convert both ways, pklpack's commands on both forms, and what only this
// form meets when it is opened: a new name or place, a link, a read-only mount, no
// execute bit, a damaged or truncated trailer.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "PKLPlatform/Bundle/PKLBundle.h"
#include "PKLPlatform/Bundle/PKLOneFileIndex.h"
#include "PKLPlatform/Bundle/PKLOneFileTar.h"
#include "PKLStandard/Linux/io/CFileRange.h"
#include "tests/support/LaunchScene.h"
#include "tests/support/Probe.h"
#include "tests/support/Staging.h"
#include "tests/support/TestSupport.h"

using namespace veltomark_pkl;
using namespace pkltest;

namespace {

// Writes the low inWidth bytes of inValue over the bytes at inAt, lowest first: 6000 is 0x1770, so
// it goes in as 70 17 and then zeros. The string is not grown, so inAt + inWidth must lie within
// it, and inWidth may be at most 8, since a shift by the full 64 bits is undefined.
void PutLE(std::string& ioBytes, std::size_t inAt, std::uint64_t inValue, std::size_t inWidth) {
  for (std::size_t i = 0; i < inWidth; ++i)
    ioBytes[inAt + i] = static_cast<char>(inValue >> (8 * i));
}

// The inverse of PutLE for a width of 8. The cast to unsigned char matters where char is signed: a
// byte of 0xff would otherwise widen to all ones and set the higher bytes of the result too.
std::uint64_t GetLE(const std::string& inBytes, std::size_t inAt) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i)
    value |= std::uint64_t(static_cast<unsigned char>(inBytes[inAt + i])) << (8 * i);
  return value;
}

// The trailer of a file of inFileSize bytes whose tar is inOffset, inLength.
std::string Trailer(std::uint64_t inOffset, std::uint64_t inLength) {
  // The trailer records where the tar lies but not how long the file is. A decoder is given that
  // length separately, which lets the cases below pair one trailer with several file sizes.
  PKLOneFileTrailer trailer{inOffset, inLength};
  auto bytes = trailer.encode();
  return std::string(bytes.begin(), bytes.end());
}

TEST(OneFileTrailer, LaidOutByteForByte) {
  std::string bytes = Trailer(0x0102030405060708, 0x1112131415161718);
  // The sixteen bytes of the two numbers all differ, so a swapped byte or a swapped field shows.
  // The length of 32 has to be given: built from the pointer alone, the string would end at the
  // first zero byte, after 17 bytes.
  EXPECT_EQ(bytes, std::string("\x08\x07\x06\x05\x04\x03\x02\x01"
                               "\x18\x17\x16\x15\x14\x13\x12\x11"
                               "\x01\0\0\0\0\0\0\0PKLBNDL1",
                               32));
}

TEST(OneFileTrailer, Decoding) {
  struct Case {
    const char* name;
    std::function<void(std::string&)> change;
    // Only a number told to the decoder. The buffer it gets holds the 32 trailer bytes whatever
    // this says, so no file of that size is needed.
    std::uint64_t fileSize;
    bool valid;
  };
  // The unchanged trailer puts the tar at 24 to 1000, so 1032 is the smallest file that holds
  // both, and at 1031 they overlap by one byte. The overflow rows need a check that does not
  // simply add: 24 + UINT64_MAX wraps to 23 and UINT64_MAX - 10 + 976 wraps to 965, both well
  // inside a file of 5000 bytes.
  const std::vector<Case> cases = {
      {"TarUpToTheTrailer", [](std::string&) {}, 1000 + 32, true},
      {"RoomToSpare", [](std::string&) {}, 5000, true},
      {"TarIntoTheTrailer", [](std::string&) {}, 1000 + 31, false},
      {"FileShorterThanATrailer", [](std::string&) {}, 31, false},
      {"MagicChanged", [](std::string& b) { b[31] = '2'; }, 5000, false},
      {"VersionTwo", [](std::string& b) { b[16] = 2; }, 5000, false},
      {"ReservedSet", [](std::string& b) { b[20] = 1; }, 5000, false},
      {"OffsetPastTheEnd", [](std::string& b) { PutLE(b, 0, 6000, 8); }, 5000, false},
      {"LengthOverflows", [](std::string& b) { PutLE(b, 8, UINT64_MAX, 8); }, 5000, false},
      {"OffsetOverflows", [](std::string& b) { PutLE(b, 0, UINT64_MAX - 10, 8); }, 5000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, since change edits the bytes in place.
    std::string bytes = Trailer(24, 976);
    c.change(bytes);
    auto trailer =
        PKLOneFileTrailer::decode(reinterpret_cast<const unsigned char*>(bytes.data()), c.fileSize);
    EXPECT_EQ(static_cast<bool>(trailer), c.valid);
    if (trailer) {
      EXPECT_EQ(trailer->tarOffset, 24u);
      EXPECT_EQ(trailer->tarLength, 976u);
    } else {
      // A refusal has to carry both the error number and a text, whichever field was wrong.
      EXPECT_EQ(trailer.failure().error, EBADMSG);
      EXPECT_NE(trailer.failure().detail, "");
    }
  }
}

// The seeds of the fuzz target: a ustar tar, and a pax tar with a name longer than a
// ustar header holds.
TEST(OneFileIndex, ReadsUstarAndPaxMembers) {
  for (const char* seed : {"ustar", "pax"}) {
    SCOPED_TRACE(seed);
    const std::string path = SourceDir() + "/fuzz/corpus/onefile/" + seed;
    const std::string bytes = ReadFile(path);
    std::uint64_t size = 0;
    CUniqueFd fd = OpenRegularFile(path, size);
    ASSERT_TRUE(fd.IsValid());
    // The range begins at 0 and covers the whole file: these seeds are bare tars with no launcher
    // before them and are read without PKLBundle. Member offsets can therefore be used directly on
    // the bytes read above.
    auto index = PKLOneFileIndex::read(CFileRange(fd.Get(), 0, size));
    ASSERT_TRUE(index) << index.failure().Line();
    const PKLOneFileMember* data = index->file("Contents/Resources/Data.datx");
    ASSERT_TRUE(data);
    EXPECT_EQ(bytes.substr(data->offset, data->length), std::string(700, 'x'));
    EXPECT_TRUE(index->members().at("Contents/Resources").folder);
    // A folder is listed among the members, but file() does not give it, so a caller asking for a
    // file cannot be handed a folder entry.
    EXPECT_FALSE(index->file("Contents/Resources"));
    if (std::string(seed) == "pax") {
      // This name has 19 + 120 + 26 = 165 bytes, against the 100 of a ustar header's name field.
      // Finding it under the full name shows that the long name was put together before the member
      // was indexed.
      const PKLOneFileMember* table =
          index->file("Contents/Resources/" + std::string(120, 'l') + ".lproj/Localizable.strings");
      ASSERT_TRUE(table);
      EXPECT_EQ(bytes.substr(table->offset, table->length), "\"a\" = \"b\";");
    }
  }
}

// The tar as the writer makes it is read whole and found as written; names of 100 bytes
// fit a ustar header and of 101 need a pax header; each way of departing from that form
// is told, while the members still read.
TEST(OneFileIndex, TheWrittenFormIsToldFromAnyOther) {
  struct Member {
    std::string name;
    bool folder;
    std::string data;
  };
  const std::string fits = "Contents/" + std::string(91, 'f');  // 100 bytes
  // The names stand in ascending byte order, which the written form requires, so a new member must
  // be put in at its sorted place. The sizes cover the block edges: no data, a few bytes that need
  // padding, and 512 bytes that fill a block exactly.
  const std::vector<Member> members = {{"Contents", true, ""},
                                       {"Contents/a", false, "first"},
                                       {"Contents/b", false, std::string(512, 'b')},
                                       {fits, false, "fits"},
                                       {fits + "x", false, "pax"},
                                       {"Contents/" + std::string(91, 'g'), true, ""}};
  // Joins each member's headers, data and zero padding, then adds the closing zeros. It keeps the
  // order it is given, which is how the out-of-order case is made.
  auto tarOf = [](const std::vector<Member>& inMembers) {
    std::string tar;
    for (const Member& m : inMembers)
      tar += PKLOneFileTarHeaders(m.name, m.folder, m.data.size()) + m.data +
             std::string(PKLOneFileTarPadding(m.data.size()), '\0');
    return tar + std::string(kPKLOneFileTarEnd, '\0');
  };
  // Stands for the program in front of the tar. As it is not empty, an index that took the tar to
  // start at 0 would fail here.
  const std::string launcher(24, 'L');
  // The length is passed apart from the tar so that the trailer can claim less than was written:
  // with tar + "x" and tar.size(), one stray byte is left between the tar and the trailer.
  auto fileOf = [&](const std::string& inTar, std::uint64_t inLength) {
    return launcher + inTar + Trailer(launcher.size(), inLength);
  };
  const std::string tar = tarOf(members);
  std::vector<Member> swapped = members;
  // Swapping two members moves their blocks but leaves the total size alone, so the swapped tar
  // can be used with tar.size() below.
  std::swap(swapped[1], swapped[2]);
  std::string padded = tar;
  // The header of Contents is block 0 and that of Contents/a is block 1, so the data starts at
  // 1024. "first" takes 1024 to 1028, and 1029 is the first padding byte.
  padded[2 * 512 + 5] = 'p';  // after the 5 bytes of Contents/a
  struct Case {
    const char* name;
    std::string file;
    const char* notAsWritten;  // "" for the written form
  };
  const std::vector<Case> cases = {
      {"as written", fileOf(tar, tar.size()), ""},
      {"a padding byte", fileOf(padded, padded.size()), "padding not zero"},
      {"members out of order", fileOf(tarOf(swapped), tar.size()), "a member out of order"},
      {"a third zero block", fileOf(tar + std::string(512, '\0'), tar.size() + 512),
       "an end not as written"},
      {"bytes before the trailer", fileOf(tar + "x", tar.size()),
       "bytes between the tar and the trailer"},
  };
  pkltest::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "bundle";
    WriteFile(path, c.file);
    std::uint64_t size = 0;
    CUniqueFd fd = OpenRegularFile(path, size);
    auto index = PKLOneFileIndex::read(CFileRange(fd.Get(), 0, size));
    ASSERT_TRUE(index) << index.failure().Line();
    // An empty notAsWritten is found in any text, so this line alone proves nothing for the
    // written form. The next check does, by asking for an empty reason in exactly that row.
    EXPECT_NE(index->notAsWritten().find(c.notAsWritten), std::string::npos)
        << index->notAsWritten();
    EXPECT_EQ(index->notAsWritten().empty(), *c.notAsWritten == '\0') << index->notAsWritten();
    for (const Member& m : members) {
      ASSERT_TRUE(index->members().count(m.name)) << m.name;
      const PKLOneFileMember& read = index->members().at(m.name);
      EXPECT_EQ(read.folder, m.folder) << m.name;
      // The offset is applied to the whole file, launcher included, so it has to count from the
      // start of the file and not from the start of the tar. Members are looked up by name because
      // the swapped case has them in another order.
      EXPECT_EQ(c.file.substr(read.offset, read.length), m.data) << m.name;
    }
  }
  // Another tar reads the written form alike.
  WriteFile(dir / "written.tar", tar);
  RunResult listed = pkltest::Run({"/bin/tar", "-tf", dir / "written.tar"});
  std::string expected;
  // tar lists a folder with a slash at the end, while the member names here have none, so the
  // slash is added for the comparison.
  for (const Member& m : members) expected += m.name + (m.folder ? "/" : "") + "\n";
  EXPECT_EQ(listed.out, expected) << listed.err;
}

// Bundles made by pklpack in a scene of their own, opened as a user would.
class OneFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeDirs(m_Scene / "payload");
    MakeDirs(m_Scene / "records");
    WriteProbe(m_Scene / "payload/run.sh");
    WriteFile(m_Scene / "payload/notes.txt", "notes\n");
  }

  std::vector<std::string> Arguments() const {
    return {"--data", m_Scene / "payload",  "--exec", "$Data$/run.sh", "--param", "p",
            "--id",   "org.example.onefile"};
  }
  // The folder bundle Bundles()/Name.app and its one-file form Bundles()/Name.
  std::string Folder(const std::string& inName) { return m_Scene.Pack(inName, Arguments()); }
  std::string OneFile(const std::string& inName) {
    return m_Scene.InForm(Folder(inName), BundleForm::oneFile);
  }

  // inRecord names the file in which the probe notes how it was started. Launches in one test need
  // different names, or a record left by an earlier one could be taken for the next.
  RunOptions Options(const std::string& inRecord) const {
    RunOptions options = m_Scene.Options();
    options.env["PROBE_OUT"] = m_Scene / ("records/" + inRecord);
    return options;
  }
  // Sends the temporary files of pklpack to the scene's own folder, one of the three that
  // ExpectClean searches.
  RunOptions PackOptions() const {
    RunOptions options;
    options.env["TMPDIR"] = m_Scene.Tmp();
    return options;
  }

  // Adds a failure for each path left over instead of stopping at the first, so one run shows them
  // all.
  void ExpectClean() {
    for (const std::string& root : {m_Scene.Tmp(), m_Scene.Home(), m_Scene.RunDir()})
      for (const std::string& path : LeftoversBelow(root))
        ADD_FAILURE() << "left over in " << root << ": " << path;
  }

  LaunchScene m_Scene;
};

// Every resource as bytes, through the model.
std::string ResourceBytes(const PKLBundle& inBundle, PKLBundleResource inResource) {
  // A failure comes back as text in place of the bytes, so a comparison that fails prints the
  // reason. The read goes through offset and length because in a one-file bundle the resource is
  // only a part of the open file.
  auto range = inBundle.openResource(inResource);
  if (!range) return "(none: " + range.failure().Line() + ")";
  std::string bytes(range->length, '\0');
  if (!CFileRange(range->fd.Get(), range->offset, range->length)
           .ReadExactly(bytes.data(), bytes.size(), 0))
    return "(unreadable)";
  return bytes;
}

TEST_F(OneFileTest, TheModelAnswersAsTheFolderDoes) {
  const std::string folder = Folder("Same");
  // Converted from the very folder it is compared with, not packed a second time, so a difference
  // can only come from the form.
  const std::string file = m_Scene.InForm(folder, BundleForm::oneFile);
  auto fromFolder = PKLBundle::bundleWithPath(folder);
  auto fromFile = PKLBundle::bundleWithPath(file);
  ASSERT_TRUE(fromFolder && fromFile);
  EXPECT_FALSE(fromFolder->isOneFile());
  EXPECT_TRUE(fromFile->isOneFile());
  EXPECT_EQ(fromFile->infoState(), PKLBundle::InfoState::read) << fromFile->infoFailure().Line();
  EXPECT_EQ(fromFile->infoDictionary(), fromFolder->infoDictionary());
  EXPECT_EQ(fromFile->bundleIdentifier().value_or(""), "org.example.onefile");
  EXPECT_EQ(fromFile->bundleName(), "Same");
  EXPECT_EQ(fromFile->executablePath().value_or(""), file);
  EXPECT_EQ(PKLBundle::bundleForExecutable(file)->bundlePath(), file);
  for (auto resource : {PKLBundleResource::informationArchive, PKLBundleResource::payloadArchive})
    EXPECT_EQ(ResourceBytes(*fromFile, resource), ResourceBytes(*fromFolder, resource));
  // The window module is compared only when the packed folder contains one.
  if (Exists(folder + "/Contents/PlugIns/pklgtk.so")) {
    auto module = fromFile->openWindowModule();
    ASSERT_TRUE(module) << module.failure().Line();
    std::string bytes(module->length, '\0');
    ASSERT_TRUE(CFileRange(module->fd.Get(), module->offset, module->length)
                    .ReadExactly(bytes.data(), bytes.size(), 0));
    EXPECT_EQ(bytes, ReadFile(folder + "/Contents/PlugIns/pklgtk.so"));
  }
  // The tables of both languages, and the file's size over the folder's files.
  for (const char* language : {"en_US.UTF-8", "ja_JP.UTF-8"}) {
    SCOPED_TRACE(language);
    setenv("LC_ALL", language, 1);
    // Both bundles are opened again after the language is set, so that neither can answer from
    // something chosen under the earlier one. The variable belongs to the whole test process and
    // is taken out again after the loop.
    auto file2 = PKLBundle::bundleWithPath(file);
    auto folder2 = PKLBundle::bundleWithPath(folder);
    EXPECT_EQ(file2->localizedStringForKey("PKL_FILE_EXTRACT"),
              folder2->localizedStringForKey("PKL_FILE_EXTRACT"));
    // Without this check, two lookups that both merely gave the key back would count as equal.
    EXPECT_NE(file2->localizedStringForKey("PKL_FILE_EXTRACT"), "PKL_FILE_EXTRACT");
  }
  unsetenv("LC_ALL");
  std::uint64_t files = 0;
  // is_regular_file follows links, so links are left out explicitly; otherwise their targets'
  // sizes would be added as well. The 64 KiB allowed on top is for what the one file adds:
  // headers, padding and trailer.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_regular_file() && !entry.is_symlink()) files += entry.file_size();
  EXPECT_LE(std::filesystem::file_size(file), files + 64 * 1024);
}

TEST_F(OneFileTest, ConvertKeepsEveryResourceByteForByte) {
  const std::string folder = Folder("Round");
  const std::string file = m_Scene.InForm(folder, BundleForm::oneFile);
  const std::string back = m_Scene.Bundles() + "/Back.app";
  const std::string again = m_Scene.Bundles() + "/Again";
  // The chain is folder to file, file to Back.app, Back.app to Again. Each step reads what the one
  // before wrote, hence the ASSERTs.
  ASSERT_EQ(Pklpack({"convert", file, back}, PackOptions()).status, 0);
  ASSERT_EQ(Pklpack({"convert", back, again}, PackOptions()).status, 0);
  EXPECT_EQ(ListTree(back), ListTree(folder));
  for (const std::string& path : ListTree(folder)) {
    // Entries ending in a slash are folders and have no bytes to read. The entry Round is compared
    // by name only, in the list above.
    if (path.back() == '/' || path == "Round") continue;
    EXPECT_EQ(ReadFile(back + "/" + path), ReadFile(folder + "/" + path)) << path;
  }
  EXPECT_EQ(ReadFile(again).size(), ReadFile(file).size());
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::owner_exec,
            std::filesystem::perms::owner_exec);
  // A destination already there is refused and left alone.
  RunResult refused = Pklpack({"convert", folder, back}, PackOptions());
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("exists"), std::string::npos) << refused.err;
}

TEST_F(OneFileTest, CommandsTakeBothForms) {
  const std::string folder = Folder("Both");
  const std::string file = m_Scene.InForm(folder, BundleForm::oneFile);
  for (const char* command : {"info", "list"}) {
    SCOPED_TRACE(command);
    RunResult fromFolder = Pklpack({command, folder}, PackOptions());
    RunResult fromFile = Pklpack({command, file}, PackOptions());
    EXPECT_EQ(fromFile.status, 0) << fromFile.err;
    EXPECT_EQ(fromFile.out, fromFolder.out);
  }
  ASSERT_EQ(Pklpack({"extract", folder, m_Scene / "out-folder"}, PackOptions()).status, 0);
  RunResult extracted = Pklpack({"extract", file, m_Scene / "out-file"}, PackOptions());
  ASSERT_EQ(extracted.status, 0) << extracted.err;
  EXPECT_EQ(ListTree(m_Scene / "out-file"), ListTree(m_Scene / "out-folder"));
  EXPECT_EQ(ReadFile(m_Scene / "out-file/Data/notes.txt"), "notes\n");

  RunResult created = Pklpack({"create", m_Scene / "bundles/Made", "--one-file", "--data",
                               m_Scene / "payload", "--exec", "$Data$/run.sh"},
                              PackOptions());
  ASSERT_EQ(created.status, 0) << created.err;
  // No --id was given, so the identifier is empty; the name comes from the destination's last
  // part, and gzip is what create uses when no compression is named.
  EXPECT_EQ(Pklpack({"info", m_Scene / "bundles/Made"}, PackOptions()).out,
            "identifier:\nname: Made\nExec: $Data$/run.sh\nParam:\ncompression: gzip\n");
}

// A one-file bundle renamed, moved or reached through a link opens as it did, and
// the program is told the file's own absolute path.
TEST_F(OneFileTest, OpensFromAnyNameAndPlace) {
  struct Case {
    const char* name;
    // Puts the bundle inFile somewhere; gives the path to open.
    std::function<std::string(const std::string& inFile, const std::string& inScene)> place;
    // True when the opened path differs from the real one.
    bool followsLink;
  };
  const std::vector<Case> cases = {
      {"Renamed",
       [](const std::string& f, const std::string& s) {
         std::filesystem::rename(f, s + "/bundles/Another name é");
         return s + "/bundles/Another name é";
       },
       false},
      {"Moved",
       [](const std::string& f, const std::string& s) {
         MakeDirs(s + "/elsewhere/deeper");
         std::filesystem::rename(f, s + "/elsewhere/deeper/Moved");
         return s + "/elsewhere/deeper/Moved";
       },
       false},
      {"ThroughALink",
       [](const std::string& f, const std::string& s) {
         MakeDirs(s + "/links");
         std::filesystem::create_symlink(f, s + "/links/Linked");
         return s + "/links/Linked";
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = OneFile(c.name);
    const std::string opened = c.place(file, m_Scene.Root());
    // Resolved only after place has run, because canonical fails on a path that does not exist.
    const std::string real = std::filesystem::canonical(opened).string();
    RunResult result = pkltest::Run({opened, "arg"}, Options(c.name));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    ProbeRecord record = ReadProbeRecord(m_Scene / ("records/" + std::string(c.name)));
    // The bundle's own parameter comes first, then the argument of this launch.
    EXPECT_EQ(record.args, (std::vector<std::string>{"p", "arg"}));
    EXPECT_EQ(record.bundle, real);
    // Checks the table itself: the link row must really go through a link. The other rows also
    // need a scene root free of links, or their paths would differ too.
    EXPECT_EQ(c.followsLink, real != opened);
    ExpectClean();
  }
}

TEST_F(OneFileTest, OpensFromAReadOnlyMount) {
  if (geteuid() != 0) GTEST_SKIP() << "a bind mount needs root";
  const std::string file = OneFile("ReadOnly");
  const std::string mounted = m_Scene / "mounted";
  MakeDirs(mounted);
  if (mount(m_Scene.Bundles().c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "no bind mount here: " << std::strerror(errno);
  // Linux ignores MS_RDONLY on the first bind call, so read-only takes a second call that
  // remounts. From here on the checks are EXPECTs, so that a failed one still reaches the umount
  // below.
  ASSERT_EQ(mount(nullptr, mounted.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0)
      << std::strerror(errno);
  RunResult result = pkltest::Run({mounted + "/ReadOnly"}, Options("ro"));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(ReadProbeRecord(m_Scene / "records/ro").bundle, mounted + "/ReadOnly");
  if (auto user = UnprivilegedUser()) {
    // The other user gets a scene of its own, with places it can write to, and so its record goes
    // there. Only the bundle is shared, through the mount.
    LaunchScene userScene(*user);
    RunOptions options = userScene.Options();
    options.env["PROBE_OUT"] = userScene.Tmp() + "/record";
    RunResult unprivileged = pkltest::Run({mounted + "/ReadOnly"}, options);
    EXPECT_EQ(unprivileged.status, 0) << unprivileged.err;
    unlink((userScene.Tmp() + "/record").c_str());
  }
  EXPECT_EQ(umount(mounted.c_str()), 0) << std::strerror(errno);
  ExpectClean();
}

TEST_F(OneFileTest, WithoutItsExecuteBitOnlyTheShellSpeaks) {
  const std::string file = OneFile("NoExec");
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  RunOptions options = Options("noexec");
  if (auto user = UnprivilegedUser()) options.uid = *user;  // root may execute anything
  // The argument after the script becomes $0, so the path reaches the shell without being written
  // into the script, and the quotes keep it in one piece. Status 126 is the shell's own answer for
  // a file that was found but could not be executed.
  RunResult result = pkltest::Run({"/bin/sh", "-c", "\"$0\"", file}, options);
  EXPECT_EQ(result.status, 126);
  EXPECT_NE(result.err.find("Permission denied"), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("pkl-launcher"), std::string::npos) << result.err;
  EXPECT_FALSE(Exists(m_Scene / "records/noexec"));
  ExpectClean();
}

// A trailer that is damaged, or a file cut short, leaves no bundle resources: the
// launcher finds nothing to start (127, with its line) and pklpack refuses the file.
TEST_F(OneFileTest, DamagedOrTruncatedTrailers) {
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
  };
  // Both helpers count from the end, where the 32 trailer bytes are: offset at -32, length at -24,
  // version at -16, magic at -8. They give sensible values only while the trailer is whole, so a
  // row must use them before it cuts the file.
  auto tarOffset = [](const std::string& b) { return GetLE(b, b.size() - 32); };
  auto tarLength = [](const std::string& b) { return GetLE(b, b.size() - 24); };
  const std::vector<Case> cases = {
      {"MagicChanged", [](std::string& b) { b[b.size() - 1] ^= 1; }},
      {"VersionChanged", [](std::string& b) { b[b.size() - 16] = 9; }},
      {"OffsetPastTheEnd", [](std::string& b) { PutLE(b, b.size() - 32, b.size(), 8); }},
      {"LengthPastTheEnd", [](std::string& b) { PutLE(b, b.size() - 24, b.size(), 8); }},
      {"LengthOverflows", [](std::string& b) { PutLE(b, b.size() - 24, UINT64_MAX, 8); }},
      {"TarHeaderChanged",
       [&](std::string& b) {
         // Changes one bit in the first tar header and leaves the trailer intact. The header's
         // stored checksum no longer matches, so this damage is found only when the tar itself is
         // read.
         b[tarOffset(b) + 3] = static_cast<char>(b[tarOffset(b) + 3] ^ 0x20);
       }},
      {"TrailerCutShort", [](std::string& b) { b.resize(b.size() - 16); }},
      {"TarCutShort",
       [&](std::string& b) {
         // The trailer is saved before the cut and put back after it, so it is well formed but
         // claims too much. With a tar of 4096 bytes at 1000, the file shrinks to 1000 + 2048 + 32
         // = 3080 bytes where 5128 are needed.
         std::string trailer = b.substr(b.size() - 32);
         b.resize(tarOffset(b) + tarLength(b) / 2);
         b += trailer;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = OneFile(c.name);
    std::string bytes = ReadFile(file);
    c.damage(bytes);
    // The copy keeps the execute bit, and no row touches the bytes before the tar. The launcher
    // therefore still starts and has to report the missing bundle itself.
    WriteFile(file + ".damaged", bytes, 0755);
    RunResult result = pkltest::Run({file + ".damaged"}, Options(c.name));
    EXPECT_EQ(result.status, 127) << result.err;
    EXPECT_EQ(result.err, "pkl-launcher: no program found in the bundle\n");
    EXPECT_FALSE(Exists(m_Scene / ("records/" + std::string(c.name))));
    ExpectClean();
    RunResult info = Pklpack({"info", file + ".damaged"}, PackOptions());
    EXPECT_EQ(info.status, 1);
    EXPECT_NE(info.err.find("is not a bundle"), std::string::npos) << info.err;
  }
}

}  // namespace
