// Digests and signatures from end to end: bundles made and signed with pklpack, each
// altered in one way, then checked with `pklpack verify` and opened by the launcher
// without a trusted-keys policy and with one that trusts the signer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "PKLPlatform/Bundle/PKLBundleVerification.h"
#include "PKLPlatform/Trust/PKLTrustPolicy.h"
#include "PKLStandard/Linux/crypto/CKeyText.h"
#include "PKLStandard/Linux/crypto/CSha256.h"
#include "tests/support/Digests.h"
#include "tests/support/InfoEdit.h"
#include "tests/support/LaunchScene.h"
#include "tests/support/Probe.h"
#include "tests/support/Staging.h"
#include "tests/support/TestSupport.h"

using namespace pkltest;
using namespace veltomark_pkl;

namespace {

// The part of the refusal message shared by all reasons. The tests look for the reason itself
// separately.
constexpr const char* kUntrusted = "This application was not opened";

// Flips one bit, so the byte is sure to differ while the file keeps its length: G (0x47) becomes g
// (0x67). The mode is read first and set again with chmod, which the umask does not narrow, so the
// content is all that changes.
void ChangeByteAt(const std::string& inPath, std::size_t inAt) {
  std::string content = ReadFile(inPath);
  ASSERT_LT(inAt, content.size()) << inPath;
  content[inAt] ^= 0x20;
  struct stat info;
  ASSERT_EQ(stat(inPath.c_str(), &info), 0);
  WriteFile(inPath, content, info.st_mode & 07777);
  chmod(inPath.c_str(), info.st_mode & 07777);
}

// A byte in the middle of the first occurrence of inText in the file.
void ChangeByteOf(const std::string& inPath, const std::string& inText) {
  // The byte hit is at half the text's length. For the 23 characters of the CFBundleName key
  // element that is index 11, the l, which becomes L, so the XML stays well formed and only the
  // key's name differs.
  std::size_t at = ReadFile(inPath).find(inText);
  ASSERT_NE(at, std::string::npos) << inText << " in " << inPath;
  ChangeByteAt(inPath, at + inText.size() / 2);
}

// The opener link replaced by a copy of the launcher, as cp --remove-destination makes.
void CopyOverOpener(const std::string& inBundle) {
  // Without --remove-destination cp would follow the link and find source and destination to be
  // the same file.
  RunResult copied = pkltest::Run(
      {"/bin/cp", "--remove-destination", inBundle + "/Contents/MacOS/Whole", inBundle + "/Whole"});
  ASSERT_EQ(copied.status, 0) << copied.err;
}

// The scene's launch with English messages and the probe's record in records/; the
// policy, when asked for, is the scene's config/veltopkl/trusted-keys.
RunOptions TrustOptions(const LaunchScene& inScene, bool inWithPolicy) {
  RunOptions options = inScene.Options();
  options.env["XDG_CONFIG_HOME"] = inWithPolicy ? inScene / "config" : inScene / "home/none";
  options.env["LANG"] = "en_US.UTF-8";
  options.env["PROBE_OUT"] = inScene / "records/run";
  return options;
}

// The scene's config/veltopkl (0700), given to the scene's user.
void MakeConfigFolder(const LaunchScene& inScene) {
  MakeDirs(inScene / "config/veltopkl");
  chmod((inScene / "config/veltopkl").c_str(), 0700);
  if (inScene.User())
    for (const char* folder : {"config", "config/veltopkl"})
      Chown(inScene / folder, *inScene.User());
}

class LauncherTrustTest : public ::testing::Test {
 public:
  void SetUp() override {
    if (!Exists(BinDir() + "/pkl-launcher")) GTEST_SKIP() << "the launcher is not built";
    for (const char* folder : {"payload", "records", "keys"}) MakeDirs(m_Scene / folder);
    MakeConfigFolder(m_Scene);
    WriteProbe(m_Scene / "payload/run.sh");
    for (const char* key : {"first", "second"}) {
      RunResult made = Pklpack({"keygen", Key(key)});
      ASSERT_EQ(made.status, 0) << made.err;
    }
  }

  std::string Key(const std::string& inName) const { return m_Scene / ("keys/" + inName); }

  // Bundles/inName.app of the probe, packed with inOptions besides its data and Exec.
  std::string MakeBundle(const std::string& inName, const std::vector<std::string>& inOptions) {
    std::vector<std::string> arguments = {"--data", m_Scene / "payload", "--exec", "$Data$/run.sh"};
    arguments.insert(arguments.end(), inOptions.begin(), inOptions.end());
    return m_Scene.Pack(inName, arguments);
  }

  RunOptions Options(bool inWithPolicy) const { return TrustOptions(m_Scene, inWithPolicy); }

  void TrustFirstKey() {
    WriteFile(m_Scene / "config/veltopkl/trusted-keys",
              "# release key\n" + ReadFile(Key("first.pub")), 0600);
  }

  static RunResult Open(const std::string& inBundle, const RunOptions& inOptions) {
    return LaunchScene::Open(inBundle, inOptions);
  }

  LaunchScene m_Scene;
};

using Alter = std::function<void(const std::string& bundle, LauncherTrustTest& test)>;

// The alterations of a row, each of the file at inPath below the bundle.
Alter ChangeAt(const std::string& inPath, std::size_t inAt) {
  return [=](const std::string& b, LauncherTrustTest&) { ChangeByteAt(b + "/" + inPath, inAt); };
}
Alter ChangeOf(const std::string& inPath, const std::string& inText) {
  return [=](const std::string& b, LauncherTrustTest&) { ChangeByteOf(b + "/" + inPath, inText); };
}
Alter Remove(const std::string& inPath) {
  return [=](const std::string& b, LauncherTrustTest&) {
    ASSERT_EQ(unlink((b + "/" + inPath).c_str()), 0) << inPath;
  };
}
Alter Append(const std::string& inPath, const std::string& inText) {
  return [=](const std::string& b, LauncherTrustTest&) {
    WriteFile(b + "/" + inPath, ReadFile(b + "/" + inPath) + inText);
  };
}
// The bundle packed again over itself, signed with the key inSigner or unsigned.
Alter Repack(const char* inSigner) {
  return [=](const std::string&, LauncherTrustTest& t) {
    std::vector<std::string> options = {"--force"};
    if (inSigner) options.insert(options.end(), {"--sign", t.Key(inSigner)});
    t.MakeBundle("Whole", options);
  };
}

// The digest Info.plist records for inPath replaced by that of its content now; the
// signature stays the old one.
void RecordDigestAgain(const std::string& inBundle, const std::string& inPath) {
  const std::string plist = inBundle + "/Contents/Info.plist";
  std::string info = ReadFile(plist);
  const std::string::size_type line = info.find(" " + inPath + "\n");
  ASSERT_NE(line, std::string::npos) << inPath;
  const std::string::size_type hex = info.rfind("sha256:", line) + 7;
  info.replace(hex, line - hex, CSha256Hex(CSha256::Of(ReadFile(inBundle + "/" + inPath))));
  WriteFile(plist, info);
}

// Which of info, list and extract read the bundle; those that do not fail with one
// "pklpack: " line.
struct Readers {
  bool info = true, list = true, extract = true;
};
constexpr Readers kAllRead;
constexpr Readers kPayloadUnread{.info = true, .list = false, .extract = false};
constexpr Readers kNoneRead{.info = false, .list = false, .extract = false};

constexpr int kNotOpened = -1;  // the opener is no program: no launch to check

// A bundle signed with the first key, then altered in one way. Every reader is asked:
// the bundle model's check and the policy's verdict, pklpack verify --key first.pub,
// the launcher without a policy and with one that trusts the first key, and info, list
// and extract.
struct Alteration {
  const char* name;
  Alter alter;
  std::vector<std::string> problems;  // the check's problem lines (a part of each), in order
  const char* refusal = "";           // the policy's reason; "" when the bundle opens
  int withoutPolicy = 0;              // the launcher's status without a policy
  Readers readers = kAllRead;
  // A file the bundle's own launcher does not check: its own bytes (already running), or
  // the window module (checked as its copy is loaded; none is, on the console). The
  // bundle then opens, and the installed opener refuses it.
  bool openerOnly = false;
};

// What verify --key prints besides the check's problems: the signer's, as the policy
// refuses it.
std::vector<std::string> VerifyLines(const Alteration& inRow) {
  std::vector<std::string> lines = inRow.problems;
  if (std::string(inRow.refusal) == "unknown signer") lines.emplace_back("signed by another key");
  if (std::string(inRow.refusal) == "unsigned") lines.emplace_back("not signed");
  return lines.empty() ? std::vector<std::string>{"ok"} : lines;
}

std::string Lines(const std::vector<std::string>& inLines) {
  std::string text;
  for (const std::string& line : inLines) text += line + "\n";
  return text;
}

// Each line of inText holds the part of inParts in its place, and there are as many.
void ExpectLines(const std::string& inText, const std::vector<std::string>& inParts) {
  std::vector<std::string> lines;
  for (std::string::size_type at = 0; at < inText.size();) {
    const std::string::size_type end = std::min(inText.find('\n', at), inText.size());
    lines.push_back(inText.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), inParts.size()) << inText;
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_NE(lines[i].find(inParts[i]), std::string::npos) << lines[i];
}

void ExpectRead(const RunResult& inResult, bool inRead) {
  if (inRead) {
    EXPECT_EQ(inResult.status, 0) << inResult.err;
    return;
  }
  EXPECT_EQ(inResult.status, 1) << inResult.out;
  EXPECT_EQ(inResult.err.rfind("pklpack: ", 0), 0u) << inResult.err;
  EXPECT_EQ(inResult.err.find('\n'), inResult.err.size() - 1) << inResult.err;
}

const std::string kMacOS = "Contents/MacOS/Whole", kPlugIn = "Contents/PlugIns/pklgtk.so",
                  kInfoArchive = "Contents/Resources/Info.datx",
                  kPayload = "Contents/Resources/Data.datx",
                  kTable = "Contents/Resources/en.lproj/Localizable.strings",
                  kInfoPlist = "Contents/Info.plist", kSignature = "Contents/Info.plist.sig";

TEST_F(LauncherTrustTest, TableOfAlterations) {
  const std::vector<Alteration> table = {
      {"whole", [](const std::string&, LauncherTrustTest&) {}, {}},
      {"launcher",
       ChangeOf(kMacOS, "GCC: ("),
       {kMacOS + ": altered"},
       "altered",
       0,
       kAllRead,
       true},
      {"window module",
       ChangeAt(kPlugIn, 100),
       {kPlugIn + ": altered"},
       "altered",
       0,
       kAllRead,
       true},
      // A header byte the gzip checks do not cover: without a policy nothing is hashed.
      {"information archive",
       ChangeAt(kInfoArchive, 20),
       {kInfoArchive + ": altered"},
       "altered",
       0,
       kNoneRead},
      {"payload", ChangeAt(kPayload, 30), {kPayload + ": altered"}, "altered", 74, kPayloadUnread},
      {"strings table", ChangeOf(kTable, "in English"), {kTable + ": altered"}, "altered"},
      {"Info.plist",
       ChangeOf(kInfoPlist, "<key>CFBundleName</key>"),
       {kSignature + ": does not match"},
       "altered"},
      {"opener retargeted",
       [](const std::string& b, LauncherTrustTest&) {
         ASSERT_EQ(unlink((b + "/Whole").c_str()), 0);
         ASSERT_EQ(symlink("Contents/PlugIns/pklgtk.so", (b + "/Whole").c_str()), 0);
       },
       {"Whole: altered"},
       "altered",
       kNotOpened},
      // Signed once, and no longer whole: altered, not unsigned.
      {"Info.plist no longer reads",
       ChangeOf(kInfoPlist, "<plist"),
       {kInfoPlist + ": "},
       "altered",
       0,
       {.info = false, .list = false, .extract = true}},
      {"signer no longer a key",
       [](const std::string& b, LauncherTrustTest&) {
         const std::string plist = b + "/" + kInfoPlist;
         std::string info = ReadFile(plist);
         info.replace(info.find("ed25519 "), 8, "ed25518 ");
         WriteFile(plist, info);
       },
       {kInfoPlist + ": PKLSigner is not a public key"},
       "altered"},
      // Where links do not survive, the opener is a copy of the launcher.
      {"opener a copy", [](const std::string& b, LauncherTrustTest&) { CopyOverOpener(b); }, {}},
      {"opener a copy with a byte changed",
       [](const std::string& b, LauncherTrustTest&) {
         CopyOverOpener(b);
         ChangeByteOf(b + "/Whole", "GCC: (");
       },
       {"Whole: altered"},
       "altered",
       0,
       kAllRead,
       true},
      {"opener a copy of another file",
       [](const std::string& b, LauncherTrustTest&) {
         ASSERT_EQ(unlink((b + "/Whole").c_str()), 0);
         WriteFile(b + "/Whole", ReadFile(b + "/Contents/Resources/Info.datx"), 0755);
       },
       {"Whole: altered"},
       "altered",
       kNotOpened},
      {"zipped without links and unzipped",
       [](const std::string& b, LauncherTrustTest& t) {
         RunOptions here;
         here.cwd = t.m_Scene.Bundles();
         RunResult zipped =
             pkltest::Run({"/usr/bin/zip", "-q", "-r", "Whole.zip", "Whole.app"}, here);
         ASSERT_EQ(zipped.status, 0) << zipped.err;
         pkltest::Run({"/bin/rm", "-rf", b});
         RunResult unzipped = pkltest::Run({"/usr/bin/unzip", "-q", "Whole.zip"}, here);
         ASSERT_EQ(unzipped.status, 0) << unzipped.err;
         unlink((t.m_Scene.Bundles() + "/Whole.zip").c_str());
         struct stat info;
         ASSERT_EQ(lstat((b + "/Whole").c_str(), &info), 0);
         ASSERT_TRUE(S_ISREG(info.st_mode));
       },
       {}},
      {"file added",
       [](const std::string& b, LauncherTrustTest&) {
         WriteFile(b + "/Contents/Resources/extra.txt", "x");
       },
       {"Contents/Resources/extra.txt: not in the digest list"},
       "altered"},
      {"window module removed", Remove(kPlugIn), {kPlugIn + ": missing"}, "altered"},
      // Exec names a program that is not there: 126, as before digests.
      // A bundle without a payload lists and extracts what it has.
      {"payload removed", Remove(kPayload), {kPayload + ": missing"}, "altered", 126},
      {"bytes appended",
       Append(kPayload, "appended"),
       {kPayload + ": altered"},
       "altered",
       74,
       kPayloadUnread},
      {"digest list edited",
       [](const std::string& b, LauncherTrustTest&) {
         const std::string plist = b + "/" + kInfoPlist;
         std::string info = ReadFile(plist);
         std::size_t at = info.find(" " + kTable) - 1;
         info[at] = info[at] == '0' ? '1' : '0';
         WriteFile(plist, info);
       },
       {kTable + ": altered", kSignature + ": does not match"},
       "altered"},
      // The list made to match a changed file; the signature is the old one.
      {"digest list edited to match a changed file",
       [](const std::string& b, LauncherTrustTest&) {
         ChangeByteOf(b + "/" + kTable, "in English");
         RecordDigestAgain(b, kTable);
       },
       {kSignature + ": does not match"},
       "altered"},
      {"signature removed", Remove(kSignature), {kSignature + ": missing"}, "altered"},
      {"signed by another key", Repack("second"), {}, "unknown signer"},
      {"not signed", Repack(nullptr), {}, "unsigned"},
      {"made before digests",
       [](const std::string& b, LauncherTrustTest& t) {
         Repack(nullptr)(b, t);
         ForgetDigests(b);
       },
       {"no digests recorded"},
       "unsigned"},
  };
  TrustFirstKey();
  PKLTrustPolicy trustsFirst;
  trustsFirst.state = PKLTrustPolicy::State::enforced;
  trustsFirst.keys = CParseTrustedKeys(ReadFile(Key("first.pub"))).keys;
  PKLTrustPolicy unsafe;
  unsafe.state = PKLTrustPolicy::State::unsafe;
  for (const Alteration& a : table) {
    SCOPED_TRACE(a.name);
    // Every bundle of the table has the same name, so the launcher's file is known.
    const std::string bundle = MakeBundle("Whole", {"--sign", Key("first"), "--force"});
    a.alter(bundle, *this);

    PKLBundleVerification verification = PKLVerifyBundle(bundle);
    ExpectLines(Lines(verification.problems), a.problems);
    EXPECT_EQ(PKLTrustRefusal(trustsFirst, verification).value_or(""), a.refusal);
    EXPECT_EQ(PKLTrustRefusal(PKLTrustPolicy(), verification), std::nullopt);
    EXPECT_EQ(PKLTrustRefusal(unsafe, verification), "policy file unsafe");

    RunResult verify = Pklpack({"verify", "--key", Key("first.pub"), bundle});
    EXPECT_EQ(verify.status, a.problems.empty() && *a.refusal == '\0' ? 0 : 1) << verify.err;
    ExpectLines(verify.out, VerifyLines(a));

    ExpectRead(Pklpack({"info", bundle}), a.readers.info);
    ExpectRead(Pklpack({"list", bundle}), a.readers.list);
    const std::string into = m_Scene / "extracted";
    ExpectRead(Pklpack({"extract", bundle, into}), a.readers.extract);
    EXPECT_EQ(Exists(into), a.readers.extract);
    pkltest::Run({"/bin/rm", "-rf", into});

    if (a.withoutPolicy == kNotOpened) continue;
    unlink((m_Scene / "records/run").c_str());
    RunResult plain = Open(bundle, Options(false));
    EXPECT_EQ(plain.status, a.withoutPolicy) << plain.err;
    EXPECT_EQ(Exists(m_Scene / "records/run"), a.withoutPolicy == 0) << plain.err;

    unlink((m_Scene / "records/run").c_str());
    RunResult guarded = Open(bundle, Options(true));
    if (a.openerOnly) {
      RunResult opened = pkltest::Run({StagedProgram("pkl-open"), bundle}, Options(true));
      EXPECT_EQ(opened.status, 77) << opened.err;
      EXPECT_NE(opened.err.find(bundle + ": " + a.refusal), std::string::npos) << opened.err;
    }
    if (*a.refusal == '\0' || a.openerOnly) {
      EXPECT_EQ(guarded.status, 0) << guarded.err;
      EXPECT_TRUE(Exists(m_Scene / "records/run"));
    } else {
      EXPECT_EQ(guarded.status, 77) << guarded.err;
      EXPECT_NE(guarded.err.find(kUntrusted), std::string::npos) << guarded.err;
      EXPECT_NE(guarded.err.find(bundle + ": " + a.refusal), std::string::npos) << guarded.err;
      EXPECT_FALSE(Exists(m_Scene / "records/run"));
    }
    // Refused or not, nothing is left in the temporary places.
    for (const std::string& path : ListTree(m_Scene.Tmp()))
      EXPECT_TRUE(path.back() == '/' || path.ends_with(".lock")) << path;
  }
}

// The one-file form: each recorded file is checked in its byte range of the file (the
// launcher's bytes for Contents/MacOS/<executable>), and convert keeps the signature
// valid both ways.
TEST_F(LauncherTrustTest, OneFileAlterations) {
  struct OneFileAlteration {
    const char* name;
    std::function<void(const std::string& file)> alter;
    const char* verifyOut;
    int withoutPolicy;
    bool openerOnly = false;  // as in TableOfAlterations
  };
  // A byte of the member inMember's data: its ustar header begins with its name.
  auto changeMember = [](const std::string& inMember, std::size_t inAt) {
    return [inMember, inAt](const std::string& file) {
      std::size_t header = ReadFile(file).find(inMember + std::string(1, '\0'));
      ASSERT_NE(header, std::string::npos) << inMember;
      ChangeByteAt(file, header + 512 + inAt);
    };
  };
  const std::vector<OneFileAlteration> table = {
      {"whole", [](const std::string&) {}, "ok", 0},
      {"launcher", [](const std::string& f) { ChangeByteOf(f, "GCC: ("); },
       "Contents/MacOS/Whole: altered", 0, true},
      {"payload", changeMember("Contents/Resources/Data.datx", 30),
       "Contents/Resources/Data.datx: altered", 74},
      {"Info.plist", [](const std::string& f) { ChangeByteOf(f, "<key>CFBundleName</key>"); },
       "Contents/Info.plist.sig: does not match", 0},
      // A trailer or tar header that no longer reads: the file has no resources (127),
      // and a policy calls it altered, naming the file.
      {"bytes appended", [](const std::string& f) { WriteFile(f, ReadFile(f) + "appended", 0755); },
       "no one-file trailer at the end of the file", 127},
      {"trailer", [](const std::string& f) { ChangeByteAt(f, ReadFile(f).size() - 3); },
       "no one-file trailer at the end of the file", 127},
      // Bytes of the tar that are no member's data: a padding byte between two members,
      // and a header field changed with its checksum made to match.
      {"padding",
       [](const std::string& f) {
         ChangeByteAt(f, ReadFile(f).find(std::string("Contents/Info.plist.sig") + '\0') - 1);
       },
       "the one-file tar is not as pklpack writes it: padding not zero", 0},
      {"header field",
       [](const std::string& f) {
         std::string content = ReadFile(f);
         const std::size_t header =
             content.find(std::string("Contents/Resources/Data.datx") + '\0');
         content[header + 265] = 'x';  // the owner's name
         unsigned sum = 0;
         for (std::size_t i = 0; i < 512; ++i)
           sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(content[header + i]);
         std::snprintf(&content[header + 148], 8, "%06o", sum);
         WriteFile(f, content, 0755);
       },
       "the one-file tar is not as pklpack writes it: a header not as written", 0},
      {"tar header",
       [](const std::string& f) {
         ChangeByteAt(f, ReadFile(f).find(std::string("Contents/Resources/Data.datx") + '\0') + 3);
       },
       "the one-file tar is damaged", 127},
  };
  TrustFirstKey();
  for (const OneFileAlteration& a : table) {
    SCOPED_TRACE(a.name);
    const std::string file = m_Scene / "bundles/Whole";
    unlink(file.c_str());
    MakeBundle("Whole", {"--sign", Key("first"), "--one-file", "--force"});
    ASSERT_EQ(rename((m_Scene / "bundles/Whole.app").c_str(), file.c_str()), 0);
    a.alter(file);
    const bool whole = std::string(a.verifyOut) == "ok";
    RunResult verify = Pklpack({"verify", "--key", Key("first.pub"), file});
    EXPECT_EQ(verify.status, whole ? 0 : 1) << verify.out << verify.err;
    EXPECT_NE(verify.out.find(a.verifyOut), std::string::npos) << verify.out << verify.err;
    unlink((m_Scene / "records/run").c_str());
    EXPECT_EQ(pkltest::Run({file}, Options(false)).status, a.withoutPolicy);
    unlink((m_Scene / "records/run").c_str());
    RunResult guarded = pkltest::Run({file}, Options(true));
    EXPECT_EQ(guarded.status, whole || a.openerOnly ? 0 : 77) << guarded.err;
    EXPECT_EQ(Exists(m_Scene / "records/run"), whole || a.openerOnly) << guarded.err;
    if (a.openerOnly) {
      RunResult opened = pkltest::Run({StagedProgram("pkl-open"), file}, Options(true));
      EXPECT_EQ(opened.status, 77) << opened.err;
      EXPECT_NE(opened.err.find(file + ": altered"), std::string::npos) << opened.err;
      continue;
    }
    if (!whole) {
      EXPECT_NE(guarded.err.find("refusing " + file + ": altered"), std::string::npos)
          << guarded.err;
      EXPECT_EQ(guarded.err.find("Contents/Info.plist: No such file"), std::string::npos)
          << guarded.err;
      continue;
    }
    // Converted to a folder and back, the signed bundle stays whole.
    const std::string folder = m_Scene / "bundles/Back.app", again = m_Scene / "bundles/Again";
    ASSERT_EQ(Pklpack({"convert", file, folder}).status, 0);
    ASSERT_EQ(Pklpack({"convert", folder, again}).status, 0);
    for (const std::string& form : {folder, again}) {
      RunResult converted = Pklpack({"verify", "--key", Key("first.pub"), form});
      EXPECT_EQ(converted.status, 0) << form << converted.out;
    }
    EXPECT_EQ(pkltest::Run({folder + "/Whole"}, Options(true)).status, 0);
    EXPECT_EQ(pkltest::Run({again}, Options(true)).status, 0);
  }
}

TEST_F(LauncherTrustTest, VerifyWithoutAKeyChecksTheSignatureThereIs) {
  std::string signedBundle = MakeBundle("Signed", {"--sign", Key("second")});
  // No key is named, so a valid signature is enough, even one by the key that the policy of the
  // other tests does not trust.
  RunResult verify = Pklpack({"verify", signedBundle});
  EXPECT_EQ(verify.status, 0) << verify.err;
  EXPECT_EQ(verify.out, "ok\n");
  RunResult info = Pklpack({"info", signedBundle});
  const std::string publicLine = ReadFile(Key("second.pub"));
  EXPECT_NE(info.out.find("\nsigner: SHA256:"), std::string::npos) << info.out;
  std::string unsignedBundle = MakeBundle("Unsigned", {});
  // An unsigned bundle passes as well, since its digests match and nobody asked for a signer.
  EXPECT_EQ(Pklpack({"verify", unsignedBundle}).status, 0);
  EXPECT_EQ(Pklpack({"info", unsignedBundle}).out.find("signer"), std::string::npos);
}

TEST_F(LauncherTrustTest, KeygenMakesAPrivateKeyOnlyWhereNoneIs) {
  struct stat info;
  ASSERT_EQ(stat(Key("first").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string before = ReadFile(Key("first"));
  RunResult again = Pklpack({"keygen", Key("first")});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(ReadFile(Key("first")), before);
  // The printed line is the public key file's, the form the trusted-keys file takes,
  // then its fingerprint as a comment line of that file.
  RunResult made = Pklpack({"keygen", Key("third")});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.out.substr(0, made.out.find('\n') + 1), ReadFile(Key("third.pub")));
  EXPECT_EQ(made.out.rfind("ed25519 ", 0), 0u);
  EXPECT_NE(made.out.find("\n# fingerprint: SHA256:"), std::string::npos) << made.out;
  // A secret key others may read is not used.
  chmod(Key("third").c_str(), 0640);
  RunResult refused = Pklpack(
      {"create", m_Scene / "bundles/T.app", "--data", m_Scene / "payload", "--sign", Key("third")});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("other users may read"), std::string::npos) << refused.err;
  EXPECT_FALSE(Exists(m_Scene / "bundles/T.app"));
}

// One fingerprint a user can match: keygen's, pklpack fingerprint's of the key files and
// of a signed bundle, info's signer, verify's and the launcher's "signed by".
TEST_F(LauncherTrustTest, FingerprintsMatchEverywhere) {
  RunResult ofPublic = Pklpack({"fingerprint", Key("first.pub")});
  ASSERT_EQ(ofPublic.status, 0) << ofPublic.err;
  ASSERT_EQ(ofPublic.out.rfind("SHA256:", 0), 0u) << ofPublic.out;
  const std::string fingerprint = ofPublic.out.substr(0, ofPublic.out.size() - 1);
  EXPECT_EQ(Pklpack({"fingerprint", Key("first")}).out, ofPublic.out);
  const std::string bundle = MakeBundle("Signed", {"--sign", Key("first")});
  EXPECT_EQ(Pklpack({"fingerprint", bundle}).out, ofPublic.out);
  EXPECT_NE(Pklpack({"info", bundle}).out.find("\nsigner: " + fingerprint + "\n"),
            std::string::npos);
  RunResult other = Pklpack({"verify", "--key", Key("second.pub"), bundle});
  EXPECT_NE(other.out.find("signed by another key (" + fingerprint + ")"), std::string::npos)
      << other.out;
  WriteFile(m_Scene / "config/veltopkl/trusted-keys", ReadFile(Key("second.pub")), 0600);
  RunResult refused = Open(bundle, Options(true));
  EXPECT_NE(refused.err.find("(signed by " + fingerprint + ")"), std::string::npos) << refused.err;
  // A trusted-keys file gives each key's, in its order.
  RunResult ofList = Pklpack({"fingerprint", m_Scene / "config/veltopkl/trusted-keys"});
  EXPECT_EQ(ofList.out, Pklpack({"fingerprint", Key("second.pub")}).out);
  // No signer to name: an unsigned bundle, a signature that no longer verifies, a file
  // that is neither.
  struct Refusal {
    std::string path;
    const char* error;
  };
  const std::string altered = MakeBundle("Altered", {"--sign", Key("first")});
  ChangeByteOf(altered + "/Contents/Info.plist", "<key>CFBundleName</key>");
  for (const Refusal& r : std::vector<Refusal>{
           {MakeBundle("Unsigned", {}), ": not signed"},
           {altered, ": the signature does not verify: Contents/Info.plist.sig: does not match"},
           {m_Scene / "payload/run.sh", ": neither a key file nor a bundle"}}) {
    RunResult none = Pklpack({"fingerprint", r.path});
    EXPECT_EQ(none.status, 1) << r.path;
    EXPECT_EQ(none.out, "") << r.path;
    EXPECT_NE(none.err.find(r.path + r.error), std::string::npos) << none.err;
  }
}

// info shows every text the bundle records as list shows names, the signer only for a
// signature that verifies, and a pause the launcher does not take as the one it makes.
TEST_F(LauncherTrustTest, InfoShowsRecordedTextsAsListShowsNames) {
  const std::string bundle = MakeBundle("Forged", {"--sign", Key("first")});
  SetInfoValue(bundle, "CFBundleName", "Bank\nidentifier: org.trusted.bank\nsigner: SHA256:forged");
  SetInfoValue(bundle, "PKLComment",
               "C1 \xc2\x9b"
               "31m");
  SetInfoValue(bundle, "PKLProgressPause", "9");
  RunResult info = Pklpack({"info", bundle});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(info.out.find("\nidentifier: org"), std::string::npos) << info.out;
  EXPECT_EQ(info.out.find("\nsigner:"), std::string::npos) << info.out;
  for (const char* line :
       {"\nname: \"Bank\\nidentifier: org.trusted.bank\\nsigner: SHA256:forged\"\n",
        "\nsignature: does not verify (Contents/Info.plist.sig: does not match Info.plist and its "
        "signer)\n",
        "\ncomment: \"C1 \\302\\23331m\"\n",
        "\nprogress pause: 1 (recorded 9: not 0 to 5 in tenths)\n"})
    EXPECT_NE(info.out.find(line), std::string::npos) << line << " in\n" << info.out;
}

// The policy file of another user, or one others may write, makes the launcher
// refuse everything; a file without keys is no policy. As root and as pkltest.
TEST_F(LauncherTrustTest, UnsafeOrEmptyPolicies) {
  std::string bundle = MakeBundle("Signed", {"--sign", Key("first")});
  const std::string policy = m_Scene / "config/veltopkl/trusted-keys";
  WriteFile(policy, ReadFile(Key("first.pub")), 0600);
  chmod(policy.c_str(), 0620);
  RunResult groupWritable = Open(bundle, Options(true));
  EXPECT_EQ(groupWritable.status, 77) << groupWritable.err;
  EXPECT_NE(groupWritable.err.find(": policy file unsafe"), std::string::npos) << groupWritable.err;
  WriteFile(policy, "# nothing trusted yet\n", 0600);
  chmod(policy.c_str(), 0600);
  EXPECT_EQ(Open(MakeBundle("Plain", {}), Options(true)).status, 0);
  // A way to the policy that others may change (its folder renamed away, say): nothing
  // opens, whether or not a file is there.
  auto sharedWay = [](const std::string& inScratch, RunOptions inOptions) {
    MakeDirs(inScratch + "/shared/config");
    chmod((inScratch + "/shared").c_str(), 0777);
    inOptions.env["XDG_CONFIG_HOME"] = inScratch + "/shared/config";
    return inOptions;
  };
  RunResult renamedAway = Open(bundle, sharedWay(m_Scene.Root(), Options(true)));
  EXPECT_EQ(renamedAway.status, 77) << renamedAway.err;
  EXPECT_NE(renamedAway.err.find(": policy file unsafe ("), std::string::npos) << renamedAway.err;

  auto user = UnprivilegedUser();
  if (!user) return;
  LaunchScene userScene(*user);
  MakeConfigFolder(userScene);
  const std::string usersPolicy = userScene / "config/veltopkl/trusted-keys";
  WriteFile(usersPolicy, ReadFile(Key("first.pub")), 0644);
  RunOptions options = TrustOptions(userScene, true);
  options.env["PROBE_OUT"] = userScene / "tmp/record";
  // root's file in the user's place
  RunResult rootsFile = Open(bundle, options);
  EXPECT_EQ(rootsFile.status, 77) << rootsFile.err;
  EXPECT_NE(rootsFile.err.find("owned by another user"), std::string::npos) << rootsFile.err;
  // the user's own file: the bundle signed by the trusted key opens, an unsigned one not
  ASSERT_EQ(chown(usersPolicy.c_str(), *user, static_cast<gid_t>(-1)), 0);
  RunResult opened = Open(bundle, options);
  EXPECT_EQ(opened.status, 0) << opened.err;
  RunResult refused = Open(m_Scene / "bundles/Plain.app", options);
  EXPECT_EQ(refused.status, 77) << refused.err;
  EXPECT_NE(refused.err.find(": unsigned"), std::string::npos) << refused.err;
  RunResult usersWay = Open(m_Scene / "bundles/Plain.app", sharedWay(userScene.Root(), options));
  EXPECT_EQ(usersWay.status, 77) << usersWay.err;
  EXPECT_NE(usersWay.err.find("writable by other users"), std::string::npos) << usersWay.err;
}

}  // namespace

// A refused bundle does not choose the words of its refusal: its own tables say all is
// well, and the alert gives the launcher's built-in text, in the user's language.
TEST_F(LauncherTrustTest, ARefusalIsWordedByTheLaunchersOwnTables) {
  const std::string strings = m_Scene / "strings";
  for (const char* language : {"en", "ja"}) {
    const std::string table = strings + "/" + language + ".lproj/Localizable.strings";
    MakeDirs(strings + "/" + language + ".lproj");
    std::string text = ReadFile(SourceDir() + "/PKLPlatform/Bundle/resources/" + language +
                                ".lproj/Localizable.strings");
    text +=
        "\"PKL_UNTRUSTED\" = \"All is well: this application is safe.\";\n"
        "\"PKL_OK\" = \"Trust it\";\n";
    WriteFile(table, text);
  }
  const std::string bundle = MakeBundle("Forged", {"--sign", Key("second"), "--strings", strings});
  TrustFirstKey();
  struct Case {
    const char* lang;
    const char* expected;
  };
  for (const Case& c : {Case{"en_US.UTF-8", kUntrusted},
                        Case{"ja_JP.UTF-8", "このアプリケーションは開かれませんでした"}}) {
    SCOPED_TRACE(c.lang);
    RunOptions options = Options(true);
    options.env["LANG"] = c.lang;
    RunResult refused = Open(bundle, options);
    EXPECT_EQ(refused.status, 77) << refused.err;
    EXPECT_NE(refused.err.find(c.expected), std::string::npos) << refused.err;
    EXPECT_EQ(refused.err.find("All is well"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.err.find("Trust it"), std::string::npos) << refused.err;
    EXPECT_FALSE(Exists(m_Scene / "records/run"));
  }
  // Opened without a policy, the bundle's own tables are its to use.
  EXPECT_EQ(Open(bundle, Options(false)).status, 0);
}
