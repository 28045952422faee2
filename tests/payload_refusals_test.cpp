// One table of damaged and hostile payloads, each put in a bundle as its Data.datx
// and read by every reader: the launcher refuses it (74, the unpack-failure alert,
// nothing started), `pklpack info` reads the bundle's keys as ever, `pklpack verify`
// names the payload altered, `pklpack list` and `pklpack extract` fail with one
// `pklpack: ...` line, and extract leaves nothing behind. A new kind of damage is one
// row of the table. Also how list shows names that hold
// control characters, and the reasons a payload could not be unpacked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "PKLPlatform/Bundle/PKLBundleLayout.h"
#include "PKLStandard/Linux/CPKLUtil.h"
#include "tests/support/Background.h"
#include "tests/support/HandMadeArchive.h"
#include "tests/support/HandMadeZstd.h"
#include "tests/support/InfoEdit.h"
#include "tests/support/LaunchScene.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/Staging.h"
#include "tests/support/TestSupport.h"

using namespace pkltest;
using veltomark_pkl::CPKLUtil;
using veltomark_pkl::PKLBundleLayout;

namespace {

constexpr const char* kExtractFailure = "The files of this application could not be extracted.";

// A gzip-compressed GNU tar of the entries, names stored byte for byte, as any tar
// tool could have made it.
std::string TarGz(const TempDir& inDir, const std::vector<Entry>& inEntries) {
  const std::string path = inDir / "made.tgz";
  MakeArchive(path, inEntries, true, ArchiveFormat::gnutar);
  return ReadFile(path);
}

std::string Repeat(const std::string& inPart, int inTimes) {
  std::string out;
  for (int i = 0; i < inTimes; ++i) out += inPart;
  return out;
}

// The container of the plain archive bytes, as pklpack writes it.
std::string Container(const TempDir& inDir, const std::string& inPlain) {
  WriteFile(inDir / "plain", inPlain);
  unlink((inDir / "container").c_str());
  CPKLUtil::Fake(inDir / "plain", inDir / "container");
  return ReadFile(inDir / "container");
}

std::string Plain(const TempDir& inDir, const std::string& inContainer) {
  WriteFile(inDir / "container", inContainer);
  unlink((inDir / "plain").c_str());
  CPKLUtil::Unfake(inDir / "container", inDir / "plain");
  return ReadFile(inDir / "plain");
}

class PayloadRefusals : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Exists(BinDir() + "/pkl-launcher")) GTEST_SKIP() << "the launcher is not built";
    for (const char* folder : {"payload", "out", "work"}) MakeDirs(m_Dir / folder);
    WriteFile(m_Dir / "payload/run", "#!/bin/sh\necho started > \"$REFUSAL_OUT\"\n", 0755);
    WriteFile(m_Dir / "payload/noise.bin", RandomBytes(200000, 7));
  }

  // The scene's launch with English messages; the program's mark goes to out/.
  RunOptions Options() const {
    RunOptions options = m_Dir.Options();
    options.env["LANG"] = "en_US.UTF-8";
    options.env["REFUSAL_OUT"] = m_Dir / "out/started";
    options.timeoutSeconds = 60;
    return options;
  }

  std::string MakeBundle(const std::string& inName, const std::string& inCompression = "gzip") {
    return m_Dir.Pack(inName, {"--data", m_Dir / "payload", "--exec", "$Data$/run", "--id",
                               "org.example.refusal", "--compression", inCompression});
  }

  // Takes the digests out of the bundle, so that the launcher reads the payload instead
  // of refusing it for its digest.
  static void ForgetDigests(const std::string& inBundle) {
    SetInfoValue(inBundle, PKLBundleLayout::kFileDigestsKey, std::nullopt);
  }

  static std::string Payload(const std::string& inBundle) {
    return inBundle + "/Contents/Resources/Data.datx";
  }

  RunResult Launch(const std::string& inBundle) { return Launch(inBundle, Options()); }
  static RunResult Launch(const std::string& inBundle, const RunOptions& inOptions) {
    return LaunchScene::Open(inBundle, inOptions);
  }

  LaunchScene m_Dir;
};

// One line on stderr that begins "pklpack: ".
void ExpectOnePklpackLine(const RunResult& inResult) {
  EXPECT_EQ(inResult.status, 1) << inResult.err;
  EXPECT_EQ(inResult.err.rfind("pklpack: ", 0), 0u) << inResult.err;
  EXPECT_EQ(inResult.err.find('\n'), inResult.err.size() - 1) << inResult.err;
}

TEST_F(PayloadRefusals, EveryReaderRefusesTheSamePayloads) {
  TempDir work;
  auto corpus = [](const char* inName) {
    return [name = std::string(inName)](const std::string&) {
      return ReadFile(SourceDir() + "/fuzz/corpus/payload/" + name);
    };
  };
  const auto outside = [&work](const std::vector<Entry>& inEntries) {
    return
        [&work, inEntries](const std::string&) { return Container(work, TarGz(work, inEntries)); };
  };
  // The payload's tar in one hand-made zstd frame with the header's fields, then the
  // end marker (a recorded size of 0 stands for the tar's own): within the bounds it
  // launches (checked below), so each of these is refused for its header alone.
  const auto handMade = [&work](const ZstdHeader& inHeader, std::string inContent = "") {
    return [&work, inHeader, inContent](const std::string&) {
      MakeArchive(
          work / "made.tar",
          {Folder("Data"), File("Data/run", "#!/bin/sh\necho started > \"$REFUSAL_OUT\"\n", 0755)});
      std::string tar = ReadFile(work / "made.tar");
      ZstdHeader header = inHeader;
      if (!inContent.empty())
        tar = inContent;
      else if (header.recordedSize && *header.recordedSize == 0)
        header.recordedSize = tar.size();
      return Container(work, HandMadeZstdFrame(tar, header) + ZstdEndMarker());
    };
  };
  // The good payload's frames, changed: its plain bytes in, the container out.
  const auto frames = [&work](auto inChange) {
    return [&work, inChange](const std::string& inGood) {
      std::string plain = Plain(work, inGood);
      inChange(plain, ZstdFrames(plain));
      return Container(work, plain);
    };
  };
  struct Case {
    const char* name;
    std::function<std::string(const std::string& inGood)> payload;  // the Data.datx bytes
    const char* compression = "gzip";                               // of the good bundle
  };
  const std::vector<Case> cases = {
      {"absolute name", corpus("absolute")},
      {"dot-dot", corpus("dotdot")},
      {"through a symbolic link", corpus("symlink-through")},
      {"Data as a symbolic link", corpus("symlink-replace")},
      {"hard link out", corpus("hardlink-out")},
      {"device node and fifo", corpus("device-setid")},
      {"zip escaping", corpus("zip")},
      {"not an archive", corpus("not-an-archive")},
      {"empty", corpus("empty")},
      {"truncated to half",
       [](const std::string& inGood) { return inGood.substr(0, inGood.size() / 2); }},
      {"truncated below one block",
       [](const std::string& inGood) { return inGood.substr(0, 100); }},
      {"byte flipped in the middle",
       [](const std::string& inGood) {
         std::string bytes = inGood;
         bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5a);
         return bytes;
       }},
      {"head overwritten",
       [](const std::string& inGood) {
         std::string bytes = inGood;
         for (std::size_t i = bytes.size() - 4096; i < bytes.size(); ++i) bytes[i] = '\xff';
         return bytes;
       }},
      // The member's content is whole; only its recorded CRC-32 is wrong.
      {"first member's CRC wrong",
       [&work](const std::string& inGood) {
         std::string plain = Plain(work, inGood);
         std::uint32_t size;
         std::memcpy(&size, plain.data() + 16, sizeof size);
         plain[size - 8] = static_cast<char>(plain[size - 8] ^ 1);
         return Container(work, plain);
       }},
      {"startup description in the payload",
       outside({Folder("Data"), File("Data/run", "#!/bin/sh\n"),
                File("Info/Startup.xml", "<Startup Exec=\"$Data$/other\"/>")})},
      {"zstd: dot-dot", corpus("zstd-frames-dotdot")},
      {"zstd: a frame claiming a 2 GiB window, made elsewhere", corpus("zstd-frames-huge-window")},
      {"zstd: truncated to half",
       [](const std::string& inGood) { return inGood.substr(0, inGood.size() / 2); }, "zstd:3"},
      {"zstd: end marker cut off",
       frames([](std::string& b, const std::vector<ZstdFrameAt>& f) { b.resize(f.back().offset); }),
       "zstd:3"},
      {"zstd: byte flipped in the middle",
       [](const std::string& inGood) {
         std::string bytes = inGood;
         bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5a);
         return bytes;
       },
       "zstd:3"},
      // The frame's content is whole; only its checksum is wrong.
      {"zstd: first frame's checksum wrong",
       frames([](std::string& b, const std::vector<ZstdFrameAt>& f) { b[f[0].size - 1] ^= 1; }),
       "zstd:3"},
      {"zstd: a frame claiming a 2 GiB window", handMade({0, 31}), "zstd:3"},
      {"zstd: a frame claiming 1 TiB of content", handMade({1ull << 40}), "zstd:3"},
      {"zstd: a frame without its content size", handMade({std::nullopt}), "zstd:3"},
      {"zstd: a frame without its checksum", handMade({0, 22, false}), "zstd:3"},
      // 64 MiB of zeros behind a header that records 1 MiB.
      {"zstd: decompression bomb", handMade({1 << 20, 23}, std::string(64 << 20, '\0')), "zstd:3"},
      {"other top-level name",
       outside({File("Data/run", "x"), File(".ssh/authorized_keys", "key")})},
      {"top-level file", outside({File("run", "#!/bin/sh\n")})},
      // Short enough for the system, deeper than the writer goes.
      {"path too deep",
       outside({File("Data/run", "x"), File("Data/" + Repeat("a/", 1500) + "f", "x")})},
  };
  const std::map<std::string, std::string> good = {
      {"gzip", ReadFile(Payload(MakeBundle("Good")))},
      {"zstd:3", ReadFile(Payload(MakeBundle("Good zstd", "zstd:3")))}};
  {
    SCOPED_TRACE("a hand-made frame within the bounds");
    const std::string bundle = MakeBundle("Hand-made");
    WriteFile(Payload(bundle), handMade({0, 23})(""));
    ForgetDigests(bundle);
    RunResult launched = Launch(bundle);
    EXPECT_EQ(launched.status, 0) << launched.err;
    EXPECT_TRUE(Exists(m_Dir / "out/started"));
    unlink((m_Dir / "out/started").c_str());
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bundle = MakeBundle(std::string("Case ") + c.name, c.compression);
    WriteFile(Payload(bundle), c.payload(good.at(c.compression)));

    // The bundle's keys are read without the payload; the payload's digest is not its own.
    RunResult info = Pklpack({"info", bundle}, Options());
    EXPECT_EQ(info.status, 0) << info.err;
    RunResult verify = Pklpack({"verify", bundle}, Options());
    EXPECT_EQ(verify.status, 1) << verify.err;
    EXPECT_EQ(verify.out, "Contents/Resources/Data.datx: altered\n");

    // Without the digests the payload itself is read, and refused.
    ForgetDigests(bundle);
    RunResult launched = Launch(bundle);
    EXPECT_EQ(launched.status, 74) << launched.err;
    EXPECT_NE(launched.err.find(kExtractFailure), std::string::npos) << launched.err;
    EXPECT_NE(launched.err.find("pkl-launcher: cannot unpack the payload archive " +
                                Payload(bundle) + ": "),
              std::string::npos)
        << launched.err;
    EXPECT_FALSE(Exists(m_Dir / "out/started")) << "the program was started";
    ExpectOnePklpackLine(Pklpack({"list", bundle}, Options()));
    const std::string into = m_Dir / "work/into";
    ExpectOnePklpackLine(Pklpack({"extract", bundle, into}, Options()));
    EXPECT_FALSE(Exists(into)) << "extract left " << ListTree(into).size() << " entries";
  }
}

TEST_F(PayloadRefusals, AFifoInPlaceOfAnArchiveHoldsNothingUp) {
  const std::string bundle = MakeBundle("Fifo");
  ASSERT_EQ(unlink(Payload(bundle).c_str()), 0);
  ASSERT_EQ(mkfifo(Payload(bundle).c_str(), 0644), 0);
  RunResult launched = Launch(bundle);
  EXPECT_EQ(launched.status, 74) << launched.err;
  EXPECT_NE(launched.err.find(Payload(bundle) + ": not a regular file"), std::string::npos)
      << launched.err;
  for (const char* command : {"list", "extract"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> arguments = {command, bundle};
    if (std::string(command) == "extract") arguments.push_back(m_Dir / "work/into");
    RunResult result = Pklpack(arguments, Options());
    ExpectOnePklpackLine(result);
    EXPECT_NE(result.err.find("not a regular file"), std::string::npos) << result.err;
  }
  EXPECT_FALSE(Exists(m_Dir / "work/into"));

  // An information archive that is a fifo: the launcher goes on to the scan.
  const std::string info = bundle + "/Contents/Resources/Info.datx";
  const std::string other = MakeBundle("FifoInfo");
  ASSERT_EQ(unlink((other + "/Contents/Resources/Info.datx").c_str()), 0);
  ASSERT_EQ(mkfifo((other + "/Contents/Resources/Info.datx").c_str(), 0644), 0);
  EXPECT_EQ(Launch(other).status, 0);
  EXPECT_TRUE(Exists(m_Dir / "out/started"));
}

// list shows every name on a line of its own: a newline or an escape sequence in a
// name cannot fake an entry or reach the terminal. info and list write nothing.
TEST_F(PayloadRefusals, ListShowsControlCharactersEscaped) {
  TempDir work;
  const std::string bundle = MakeBundle("Names");
  WriteFile(Payload(bundle),
            Container(work, TarGz(work, {Folder("Data"), File("Data/a\nData/fake", "x"),
                                         File("Data/\x1b[31mred", "x"),
                                         File("Data/back\\slash", "x"), File("Data/\"quoted", "x"),
                                         File("Data/caf\xc3\xa9", "x"), File("Data/bad\xff", "x"),
                                         File("Data/c1\xc2\x9b"
                                              "2J",
                                              "x")})));
  RunResult piped = Pklpack({"list", bundle}, Options());
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out,
            "Info/\nInfo/Startup.xml\nData/\n"
            "\"Data/a\\nData/fake\"\n"
            "\"Data/\\033[31mred\"\n"
            "Data/back\\slash\n"
            "Data/\"quoted\n"
            "Data/caf\xc3\xa9\n"
            "\"Data/bad\\377\"\n"
            "\"Data/c1\\302\\2332J\"\n");

  // On a terminal, as ls -b shows them.
  PseudoTerminal terminal;
  ASSERT_TRUE(terminal.ok());
  RunOptions onTerminal;
  onTerminal.terminal = terminal.device();
  Background list({StagedProgram("pklpack"), "list", bundle}, onTerminal, "");
  const std::string shown = terminal.ReadToEnd();
  EXPECT_EQ(list.Finish().status, 0);
  EXPECT_EQ(shown,
            "Info/\r\nInfo/Startup.xml\r\nData/\r\n"
            "Data/a\\nData/fake\r\n"
            "Data/\\033[31mred\r\n"
            "Data/back\\\\slash\r\n"
            "Data/\"quoted\r\n"
            "Data/caf\xc3\xa9\r\n"
            "Data/bad\\377\r\n"
            "Data/c1\\302\\2332J\r\n");

  // Reading needs no scratch folder: a temporary place that does not exist is no matter.
  RunOptions nowhere = Options();
  nowhere.env["TMPDIR"] = m_Dir / "nowhere";
  RunResult info = Pklpack({"info", bundle}, nowhere);
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("Exec: $Data$/run\n"), std::string::npos) << info.out;
  EXPECT_EQ(Pklpack({"list", bundle}, nowhere).out, piped.out);

  RunResult extracted = Pklpack({"extract", bundle, m_Dir / "work/names"}, Options());
  ASSERT_EQ(extracted.status, 0) << extracted.err;
  EXPECT_EQ(ListTree(m_Dir / "work/names").size(), 11u);
}

// Why a payload could not be unpacked, in the launcher's line and in pklpack's: the
// disk is full (where), the payload is damaged (which archive), permission refused.
TEST_F(PayloadRefusals, FailuresSayWhy) {
  const std::string bundle = MakeBundle("Reasons");
  const std::string payload = Payload(bundle);
  {
    SCOPED_TRACE("damaged");
    const std::string good = ReadFile(payload);
    WriteFile(payload, good.substr(0, good.size() - 10));
    RunResult launched = Launch(bundle);
    EXPECT_NE(launched.err.find("cannot unpack the payload archive " + payload + ": damaged"),
              std::string::npos)
        << launched.err;
    RunResult listed = Pklpack({"list", bundle}, Options());
    EXPECT_EQ(listed.err.rfind("pklpack: " + payload + ": damaged", 0), 0u) << listed.err;
    WriteFile(payload, good);
  }
  if (geteuid() != 0) return;
  {
    SCOPED_TRACE("disk full");
    // Without the recorded size the launcher meets the full disk while unpacking.
    ForgetPayloadSize(bundle);
    const std::string small = m_Dir / "small";
    MakeDirs(small);
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k,mode=1777") != 0)
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    RunOptions options = Options();
    options.env["TMPDIR"] = small;
    RunResult launched = Launch(bundle, options);
    RunResult extracted = Pklpack({"extract", bundle, small + "/into"}, Options());
    std::vector<std::string> left = ListTree(small);
    umount2(small.c_str(), MNT_DETACH);
    EXPECT_EQ(launched.status, 74);
    EXPECT_NE(launched.err.find(": the disk is full (no room left in " + small + "/pkl-"),
              std::string::npos)
        << launched.err;
    EXPECT_EQ(extracted.status, 1);
    EXPECT_EQ(extracted.err,
              "pklpack: " + payload + ": the disk is full (no room left in " + small + "/into)\n");
    for (const std::string& path : left) EXPECT_EQ(path.rfind("pkl-", 0), 0u) << path;
  }
  std::optional<uid_t> user = UnprivilegedUser();
  if (!user) return;
  {
    SCOPED_TRACE("permission refused");
    // The plain user must reach the bundle and places of its own.
    for (const std::string& path : {m_Dir.Root(), m_Dir / "bundles"}) chmod(path.c_str(), 0755);
    for (const char* folder : {"tmp", "home", "runtime", "out", "work"})
      ASSERT_EQ(chown((m_Dir / folder).c_str(), *user, static_cast<gid_t>(-1)), 0);
    chmod(payload.c_str(), 0600);
    RunOptions options = Options();
    options.uid = user;
    RunResult launched = Launch(bundle, options);
    EXPECT_EQ(launched.status, 74) << launched.err;
    EXPECT_NE(launched.err.find(payload + ": permission denied\n"), std::string::npos)
        << launched.err;
    RunResult listed = Pklpack({"list", bundle}, options);
    EXPECT_EQ(listed.err, "pklpack: " + payload + ": permission denied\n");
    RunResult extracted = Pklpack({"extract", bundle, m_Dir / "work/into"}, options);
    EXPECT_EQ(extracted.err, "pklpack: " + payload + ": permission denied\n");
    EXPECT_FALSE(Exists(m_Dir / "work/into"));
  }
}

}  // namespace
