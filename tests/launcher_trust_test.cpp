// Digests and signatures from end to end: bundles made and signed with pklpack, each
// altered in one way, then checked with `pklpack verify` and opened by the launcher
// without a trusted-keys policy and with one that trusts the signer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/Digests.h"
#include "tests/support/InfoEdit.h"
#include "tests/support/Probe.h"
#include "tests/support/Staging.h"
#include "tests/support/TestSupport.h"

using namespace pkltest;

namespace {

constexpr const char* kUntrusted = "This application was not opened";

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
  std::size_t at = ReadFile(inPath).find(inText);
  ASSERT_NE(at, std::string::npos) << inText << " in " << inPath;
  ChangeByteAt(inPath, at + inText.size() / 2);
}

// The opener link replaced by a copy of the launcher, as cp --remove-destination makes.
void CopyOverOpener(const std::string& inBundle) {
  RunResult copied = pkltest::Run(
      {"/bin/cp", "--remove-destination", inBundle + "/Contents/MacOS/Whole", inBundle + "/Whole"});
  ASSERT_EQ(copied.status, 0) << copied.err;
}

class LauncherTrustTest : public ::testing::Test {
 public:
  void SetUp() override {
    if (!Exists(BinDir() + "/pkl-launcher")) GTEST_SKIP() << "the launcher is not built";
    for (const char* folder :
         {"tmp", "home", "runtime", "bundles", "payload", "records", "keys", "config/veltopkl"})
      MakeDirs(m_Scratch / folder);
    chmod((m_Scratch / "runtime").c_str(), 0700);
    chmod((m_Scratch / "config/veltopkl").c_str(), 0700);
    WriteProbe(m_Scratch / "payload/run.sh");
    for (const char* key : {"first", "second"}) {
      RunResult made = Pklpack({"keygen", m_Scratch / ("keys/" + std::string(key))});
      ASSERT_EQ(made.status, 0) << made.err;
    }
  }

  std::string Key(const std::string& inName) const { return m_Scratch / ("keys/" + inName); }

  std::string MakeBundle(const std::string& inName, const std::vector<std::string>& inOptions) {
    std::string bundle = m_Scratch / ("bundles/" + inName + ".app");
    std::vector<std::string> arguments = {"create", bundle,         "--data", m_Scratch / "payload",
                                          "--exec", "$Data$/run.sh"};
    arguments.insert(arguments.end(), inOptions.begin(), inOptions.end());
    RunOptions options;
    options.env["TMPDIR"] = m_Scratch / "tmp";
    RunResult result = Pklpack(arguments, options);
    EXPECT_EQ(result.status, 0) << result.err;
    return bundle;
  }

  RunOptions Options(bool inWithPolicy) const {
    RunOptions options;
    options.env["TMPDIR"] = m_Scratch / "tmp";
    options.env["HOME"] = m_Scratch / "home";
    options.env["XDG_RUNTIME_DIR"] = m_Scratch / "runtime";
    options.env["XDG_CONFIG_HOME"] = inWithPolicy ? m_Scratch / "config" : m_Scratch / "home/none";
    options.env["PKL_UI"] = "console";
    options.env["DISPLAY"] = std::nullopt;
    options.env["WAYLAND_DISPLAY"] = std::nullopt;
    options.env["LC_ALL"] = std::nullopt;
    options.env["LANG"] = "en_US.UTF-8";
    options.env["PROBE_OUT"] = m_Scratch / "records/run";
    return options;
  }

  void TrustFirstKey() {
    WriteFile(m_Scratch / "config/veltopkl/trusted-keys",
              "# release key\n" + ReadFile(Key("first.pub")), 0600);
  }

  static RunResult Open(const std::string& inBundle, const RunOptions& inOptions) {
    std::string name = inBundle.substr(inBundle.rfind('/') + 1);
    return pkltest::Run({inBundle + "/" + name.substr(0, name.size() - 4)}, inOptions);
  }

  TempDir m_Scratch;
};

struct Alteration {
  const char* name;
  bool signedBundle;
  std::function<void(const std::string& bundle, LauncherTrustTest& test)> alter;
  const char* verifyOut;  // a part of pklpack verify's output ("ok" when whole)
  int withoutPolicy;      // the launcher's status without a policy
  const char* refusal;    // the policy's reason, "" when the bundle opens
};

const char* const kContents = "/Contents";

TEST_F(LauncherTrustTest, TableOfAlterations) {
  const std::vector<Alteration> table = {
      {"whole", true, [](const std::string&, LauncherTrustTest&) {}, "ok", 0, ""},
      {"launcher", true,
       [](const std::string& b, LauncherTrustTest&) {
         ChangeByteOf(b + kContents + "/MacOS/Whole", "GCC: (");
       },
       "Contents/MacOS/", 0, "altered"},
      {"window module", true,
       [](const std::string& b, LauncherTrustTest&) {
         ChangeByteAt(b + kContents + "/PlugIns/pklgtk.so", 100);
       },
       "Contents/PlugIns/pklgtk.so: altered", 0, "altered"},
      {"information archive", true,
       [](const std::string& b, LauncherTrustTest&) {
         ChangeByteAt(b + kContents + "/Resources/Info.datx", 20);
       },
       // A header byte the gzip checks do not cover: without a policy nothing is hashed.
       "Contents/Resources/Info.datx: altered", 0, "altered"},
      {"payload", true,
       [](const std::string& b, LauncherTrustTest&) {
         ChangeByteAt(b + kContents + "/Resources/Data.datx", 30);
       },
       "Contents/Resources/Data.datx: altered", 74, "altered"},
      {"strings table", true,
       [](const std::string& b, LauncherTrustTest&) {
         ChangeByteOf(b + kContents + "/Resources/en.lproj/Localizable.strings", "in English");
       },
       "Contents/Resources/en.lproj/Localizable.strings: altered", 0, "altered"},
      {"Info.plist", true,
       [](const std::string& b, LauncherTrustTest&) {
         ChangeByteOf(b + kContents + "/Info.plist", "<key>CFBundleName</key>");
       },
       "Contents/Info.plist.sig: does not match", 0, "altered"},
      // Where links do not survive, the opener is a copy of the launcher.
      {"opener a copy", true, [](const std::string& b, LauncherTrustTest&) { CopyOverOpener(b); },
       "ok", 0, ""},
      {"opener a copy with a byte changed", true,
       [](const std::string& b, LauncherTrustTest&) {
         CopyOverOpener(b);
         ChangeByteOf(b + "/Whole", "GCC: (");
       },
       "Whole: altered", 0, "altered"},
      {"zipped without links and unzipped", true,
       [](const std::string& b, LauncherTrustTest& t) {
         RunOptions here;
         here.cwd = t.m_Scratch / "bundles";
         RunResult zipped =
             pkltest::Run({"/usr/bin/zip", "-q", "-r", "Whole.zip", "Whole.app"}, here);
         ASSERT_EQ(zipped.status, 0) << zipped.err;
         pkltest::Run({"/bin/rm", "-rf", b});
         RunResult unzipped = pkltest::Run({"/usr/bin/unzip", "-q", "Whole.zip"}, here);
         ASSERT_EQ(unzipped.status, 0) << unzipped.err;
         unlink((t.m_Scratch / "bundles/Whole.zip").c_str());
         struct stat info;
         ASSERT_EQ(lstat((b + "/Whole").c_str(), &info), 0);
         ASSERT_TRUE(S_ISREG(info.st_mode));
       },
       "ok", 0, ""},
      {"file added", true,
       [](const std::string& b, LauncherTrustTest&) {
         WriteFile(b + kContents + "/Resources/extra.txt", "x");
       },
       "Contents/Resources/extra.txt: not in the digest list", 0, "altered"},
      {"window module removed", true,
       [](const std::string& b, LauncherTrustTest&) {
         unlink((b + kContents + "/PlugIns/pklgtk.so").c_str());
       },
       "Contents/PlugIns/pklgtk.so: missing", 0, "altered"},
      {"payload removed", true,
       [](const std::string& b, LauncherTrustTest&) {
         unlink((b + kContents + "/Resources/Data.datx").c_str());
       },
       // Exec names a program that is not there: 126, as before digests.
       "Contents/Resources/Data.datx: missing", 126, "altered"},
      {"bytes appended", true,
       [](const std::string& b, LauncherTrustTest&) {
         const std::string path = b + kContents + "/Resources/Data.datx";
         WriteFile(path, ReadFile(path) + "appended");
       },
       "Contents/Resources/Data.datx: altered", 74, "altered"},
      {"digest list edited", true,
       [](const std::string& b, LauncherTrustTest&) {
         // The list made to match a changed table; the signature is the old one.
         const std::string plist = b + kContents + "/Info.plist";
         std::string info = ReadFile(plist);
         std::size_t at = info.find(" Contents/Resources/en.lproj") - 1;
         info[at] = info[at] == '0' ? '1' : '0';
         WriteFile(plist, info);
       },
       "Contents/Resources/en.lproj/Localizable.strings: altered", 0, "altered"},
      {"signature removed", true,
       [](const std::string& b, LauncherTrustTest&) {
         unlink((b + kContents + "/Info.plist.sig").c_str());
       },
       "Contents/Info.plist.sig: missing", 0, "altered"},
      {"signed by another key", false,
       [](const std::string& b, LauncherTrustTest& t) {
         RunResult made = Pklpack({"create", b, "--data", t.m_Scratch / "payload", "--exec",
                                   "$Data$/run.sh", "--sign", t.Key("second"), "--force"});
         ASSERT_EQ(made.status, 0) << made.err;
       },
       "signed by another key", 0, "unknown signer"},
      {"not signed", false, [](const std::string&, LauncherTrustTest&) {}, "not signed", 0,
       "unsigned"},
      {"made before digests", false,
       [](const std::string& b, LauncherTrustTest&) { ForgetDigests(b); }, "no digests recorded", 0,
       "unsigned"},
  };
  TrustFirstKey();
  for (const Alteration& a : table) {
    SCOPED_TRACE(a.name);
    // Every bundle of the table has the same name, so the launcher's file is known.
    std::string bundle = MakeBundle(
        "Whole", a.signedBundle ? std::vector<std::string>{"--sign", Key("first"), "--force"}
                                : std::vector<std::string>{"--force"});
    a.alter(bundle, *this);

    RunResult verify = Pklpack({"verify", "--key", Key("first.pub"), bundle});
    EXPECT_EQ(verify.status, std::string(a.verifyOut) == "ok" ? 0 : 1) << verify.out << verify.err;
    EXPECT_NE(verify.out.find(a.verifyOut), std::string::npos) << verify.out << verify.err;

    unlink((m_Scratch / "records/run").c_str());
    RunResult plain = Open(bundle, Options(false));
    EXPECT_EQ(plain.status, a.withoutPolicy) << plain.err;
    EXPECT_EQ(Exists(m_Scratch / "records/run"), a.withoutPolicy == 0) << plain.err;

    unlink((m_Scratch / "records/run").c_str());
    RunResult guarded = Open(bundle, Options(true));
    if (*a.refusal == '\0') {
      EXPECT_EQ(guarded.status, 0) << guarded.err;
      EXPECT_TRUE(Exists(m_Scratch / "records/run"));
    } else {
      EXPECT_EQ(guarded.status, 77) << guarded.err;
      EXPECT_NE(guarded.err.find(kUntrusted), std::string::npos) << guarded.err;
      EXPECT_NE(guarded.err.find(bundle + ": " + a.refusal), std::string::npos) << guarded.err;
      EXPECT_FALSE(Exists(m_Scratch / "records/run"));
    }
    // Refused or not, nothing is left in the temporary places.
    for (const std::string& path : ListTree(m_Scratch / "tmp"))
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
    int withoutPolicy;  // -1: not opened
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
       "Contents/MacOS/Whole: altered", 0},
      {"payload", changeMember("Contents/Resources/Data.datx", 30),
       "Contents/Resources/Data.datx: altered", 74},
      {"Info.plist", [](const std::string& f) { ChangeByteOf(f, "<key>CFBundleName</key>"); },
       "Contents/Info.plist.sig: does not match", 0},
      {"bytes appended", [](const std::string& f) { WriteFile(f, ReadFile(f) + "appended", 0755); },
       "no one-file trailer at the end of the file", -1},
  };
  TrustFirstKey();
  for (const OneFileAlteration& a : table) {
    SCOPED_TRACE(a.name);
    const std::string file = m_Scratch / "bundles/Whole";
    unlink(file.c_str());
    MakeBundle("Whole", {"--sign", Key("first"), "--one-file", "--force"});
    ASSERT_EQ(rename((m_Scratch / "bundles/Whole.app").c_str(), file.c_str()), 0);
    a.alter(file);
    const bool whole = std::string(a.verifyOut) == "ok";
    RunResult verify = Pklpack({"verify", "--key", Key("first.pub"), file});
    EXPECT_EQ(verify.status, whole ? 0 : 1) << verify.out << verify.err;
    EXPECT_NE(verify.out.find(a.verifyOut), std::string::npos) << verify.out << verify.err;
    if (a.withoutPolicy < 0) continue;
    unlink((m_Scratch / "records/run").c_str());
    EXPECT_EQ(pkltest::Run({file}, Options(false)).status, a.withoutPolicy);
    unlink((m_Scratch / "records/run").c_str());
    RunResult guarded = pkltest::Run({file}, Options(true));
    EXPECT_EQ(guarded.status, whole ? 0 : 77) << guarded.err;
    EXPECT_EQ(Exists(m_Scratch / "records/run"), whole) << guarded.err;
    if (!whole) {
      EXPECT_NE(guarded.err.find(file + ": altered"), std::string::npos) << guarded.err;
      continue;
    }
    // Converted to a folder and back, the signed bundle stays whole.
    const std::string folder = m_Scratch / "bundles/Back.app", again = m_Scratch / "bundles/Again";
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
  RunResult verify = Pklpack({"verify", signedBundle});
  EXPECT_EQ(verify.status, 0) << verify.err;
  EXPECT_EQ(verify.out, "ok\n");
  RunResult info = Pklpack({"info", signedBundle});
  const std::string publicLine = ReadFile(Key("second.pub"));
  EXPECT_NE(info.out.find("\nsigner: SHA256:"), std::string::npos) << info.out;
  std::string unsignedBundle = MakeBundle("Unsigned", {});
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
  RunResult refused = Pklpack({"create", m_Scratch / "bundles/T.app", "--data",
                               m_Scratch / "payload", "--sign", Key("third")});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("other users may read"), std::string::npos) << refused.err;
  EXPECT_FALSE(Exists(m_Scratch / "bundles/T.app"));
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
  WriteFile(m_Scratch / "config/veltopkl/trusted-keys", ReadFile(Key("second.pub")), 0600);
  RunResult refused = Open(bundle, Options(true));
  EXPECT_NE(refused.err.find("(signed by " + fingerprint + ")"), std::string::npos) << refused.err;
  // A trusted-keys file gives each key's, in its order.
  RunResult ofList = Pklpack({"fingerprint", m_Scratch / "config/veltopkl/trusted-keys"});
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
           {m_Scratch / "payload/run.sh", ": neither a key file nor a bundle"}}) {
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
  const std::string policy = m_Scratch / "config/veltopkl/trusted-keys";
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
  RunResult renamedAway = Open(bundle, sharedWay(m_Scratch.path(), Options(true)));
  EXPECT_EQ(renamedAway.status, 77) << renamedAway.err;
  EXPECT_NE(renamedAway.err.find(": policy file unsafe ("), std::string::npos) << renamedAway.err;

  auto user = UnprivilegedUser();
  if (!user) return;
  TempDir userScratch;
  for (const char* folder : {"tmp", "home", "runtime", "config/veltopkl"}) {
    MakeDirs(userScratch / folder);
    ASSERT_EQ(chown((userScratch / folder).c_str(), *user, static_cast<gid_t>(-1)), 0);
  }
  chown((userScratch / "config").c_str(), *user, static_cast<gid_t>(-1));
  chmod((userScratch / "runtime").c_str(), 0700);
  const std::string usersPolicy = userScratch / "config/veltopkl/trusted-keys";
  WriteFile(usersPolicy, ReadFile(Key("first.pub")), 0644);
  RunOptions options = Options(true);
  options.uid = user;
  options.env["TMPDIR"] = userScratch / "tmp";
  options.env["HOME"] = userScratch / "home";
  options.env["XDG_RUNTIME_DIR"] = userScratch / "runtime";
  options.env["XDG_CONFIG_HOME"] = userScratch / "config";
  options.env["PROBE_OUT"] = userScratch / "tmp/record";
  // root's file in the user's place
  RunResult rootsFile = Open(bundle, options);
  EXPECT_EQ(rootsFile.status, 77) << rootsFile.err;
  EXPECT_NE(rootsFile.err.find("owned by another user"), std::string::npos) << rootsFile.err;
  // the user's own file: the bundle signed by the trusted key opens, an unsigned one not
  ASSERT_EQ(chown(usersPolicy.c_str(), *user, static_cast<gid_t>(-1)), 0);
  RunResult opened = Open(bundle, options);
  EXPECT_EQ(opened.status, 0) << opened.err;
  RunResult refused = Open(m_Scratch / "bundles/Plain.app", options);
  EXPECT_EQ(refused.status, 77) << refused.err;
  EXPECT_NE(refused.err.find(": unsigned"), std::string::npos) << refused.err;
  RunResult usersWay =
      Open(m_Scratch / "bundles/Plain.app", sharedWay(userScratch.path(), options));
  EXPECT_EQ(usersWay.status, 77) << usersWay.err;
  EXPECT_NE(usersWay.err.find("writable by other users"), std::string::npos) << usersWay.err;
}

}  // namespace
