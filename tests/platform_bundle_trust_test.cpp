// A bundle's digests and signature, and the trusted-keys policy's verdict on it: one
// table of alterations, each applied to a freshly made and signed bundle folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "PKLPlatform/Trust/PKLTrustPolicy.h"
#include "PKLStandard/Linux/crypto/CKeyText.h"
#include "tests/support/TestSupport.h"

using namespace veltomark_pkl;

namespace {

std::unique_ptr<CEd25519SecretKey> KeyOf(std::uint8_t inSeedByte) {
  CEd25519Seed seed;
  seed.fill(inSeedByte);
  return std::make_unique<CEd25519SecretKey>(seed);
}

// Info.plist with the bundle's current digests, and the signer when given.
std::string InfoPlistFor(const std::string& inBundle, const CEd25519SecretKey* inSigner,
                         bool inWithDigests = true) {
  std::string entries = "<key>CFBundleExecutable</key><string>app</string>\n";
  if (inWithDigests) {
    PKLDigestList list;
    std::string error;
    EXPECT_TRUE(PKLComputeBundleDigests(inBundle, list, error)) << error;
    entries += "<key>PKLFileDigests</key><string>" + PKLDigestListText(list) + "</string>\n";
  }
  if (inSigner)
    entries +=
        "<key>PKLSigner</key><string>" + CPublicKeyLine(inSigner->PublicKey()) + "</string>\n";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n" + entries +
         "</dict></plist>\n";
}

// Writes Info.plist and, with a signer, its signature.
void Seal(const std::string& inBundle, const CEd25519SecretKey* inSigner,
          bool inWithDigests = true) {
  unlink((inBundle + "/" + PKLSignaturePathInBundle()).c_str());
  const std::string info = InfoPlistFor(inBundle, inSigner, inWithDigests);
  pkltest::WriteFile(inBundle + "/" + PKLInfoPlistPathInBundle(), info);
  if (inSigner)
    pkltest::WriteFile(inBundle + "/" + PKLSignaturePathInBundle(),
                       CSignatureText(inSigner->Sign(info)) + "\n");
}

void MakeBundle(const std::string& inBundle) {
  pkltest::MakeDirs(inBundle + "/Contents/MacOS");
  pkltest::MakeDirs(inBundle + "/Contents/PlugIns");
  pkltest::MakeDirs(inBundle + "/Contents/Resources/en.lproj");
  pkltest::WriteFile(inBundle + "/Contents/MacOS/app", "launcher bytes", 0755);
  pkltest::WriteFile(inBundle + "/Contents/PlugIns/pklgtk.so", "window module");
  pkltest::WriteFile(inBundle + "/Contents/Resources/Info.datx", "information archive");
  pkltest::WriteFile(inBundle + "/Contents/Resources/Data.datx", std::string(10000, 'd'));
  pkltest::WriteFile(inBundle + "/Contents/Resources/en.lproj/Localizable.strings",
                     "\"K\" = \"V\";");
  ASSERT_EQ(symlink("Contents/MacOS/app", (inBundle + "/app").c_str()), 0);
}

void ChangeByte(const std::string& inPath) {
  std::string content = pkltest::ReadFile(inPath);
  content[content.size() / 2] ^= 1;
  pkltest::WriteFile(inPath, content);
}

// The opener link replaced by a copy of what it leads to.
void CopyOverOpener(const std::string& inBundle) {
  const std::string opener = inBundle + "/app";
  const std::string content = pkltest::ReadFile(opener);
  ASSERT_EQ(unlink(opener.c_str()), 0);
  pkltest::WriteFile(opener, content, 0755);
}

struct Alteration {
  const char* name;
  std::function<void(const std::string& bundle)> alter;
  std::vector<std::string> problems;  // each a part of one problem line, in order
  const char* refusal;                // the policy's reason; "" when it opens
};

const std::vector<Alteration>& Alterations() {
  static const std::vector<Alteration> table = {
      {"whole", [](const std::string&) {}, {}, ""},
      {"launcher byte",
       [](const std::string& b) { ChangeByte(b + "/Contents/MacOS/app"); },
       {"Contents/MacOS/app: altered"},
       "altered"},
      {"window module byte",
       [](const std::string& b) { ChangeByte(b + "/Contents/PlugIns/pklgtk.so"); },
       {"Contents/PlugIns/pklgtk.so: altered"},
       "altered"},
      {"information archive byte",
       [](const std::string& b) { ChangeByte(b + "/Contents/Resources/Info.datx"); },
       {"Contents/Resources/Info.datx: altered"},
       "altered"},
      {"payload byte",
       [](const std::string& b) { ChangeByte(b + "/Contents/Resources/Data.datx"); },
       {"Contents/Resources/Data.datx: altered"},
       "altered"},
      {"table byte",
       [](const std::string& b) {
         ChangeByte(b + "/Contents/Resources/en.lproj/Localizable.strings");
       },
       {"en.lproj/Localizable.strings: altered"},
       "altered"},
      {"Info.plist byte",
       [](const std::string& b) {
         std::string info = pkltest::ReadFile(b + "/Contents/Info.plist");
         info.replace(info.find("<string>app<"), 12, "<string>apq<");
         pkltest::WriteFile(b + "/Contents/Info.plist", info);
       },
       {"Info.plist.sig: does not match"},
       "altered"},
      {"link retargeted",
       [](const std::string& b) {
         unlink((b + "/app").c_str());
         symlink("Contents/PlugIns/pklgtk.so", (b + "/app").c_str());
       },
       {"app: altered"},
       "altered"},
      // What a plain zip or a FAT file system leaves of the opener: the launcher's copy.
      {"opener a copy of the launcher", [](const std::string& b) { CopyOverOpener(b); }, {}, ""},
      {"opener a copy with a byte changed",
       [](const std::string& b) {
         CopyOverOpener(b);
         ChangeByte(b + "/app");
       },
       {"app: altered"},
       "altered"},
      {"opener a copy of another file",
       [](const std::string& b) {
         unlink((b + "/app").c_str());
         pkltest::WriteFile(b + "/app", pkltest::ReadFile(b + "/Contents/PlugIns/pklgtk.so"));
       },
       {"app: altered"},
       "altered"},
      {"file added",
       [](const std::string& b) { pkltest::WriteFile(b + "/Contents/MacOS/extra", "x"); },
       {"Contents/MacOS/extra: not in the digest list"},
       "altered"},
      {"file removed",
       [](const std::string& b) { unlink((b + "/Contents/PlugIns/pklgtk.so").c_str()); },
       {"Contents/PlugIns/pklgtk.so: missing"},
       "altered"},
      {"bytes appended",
       [](const std::string& b) {
         const std::string path = b + "/Contents/Resources/Data.datx";
         pkltest::WriteFile(path, pkltest::ReadFile(path) + "tail");
       },
       {"Contents/Resources/Data.datx: altered"},
       "altered"},
      {"digest list edited to match a changed file",
       [](const std::string& b) {
         ChangeByte(b + "/Contents/MacOS/app");
         // Info.plist's list rewritten for the changed launcher, the old signature kept.
         std::string signature = pkltest::ReadFile(b + "/Contents/Info.plist.sig");
         Seal(b, KeyOf(1).get());
         pkltest::WriteFile(b + "/Contents/Info.plist.sig", signature);
       },
       {"Info.plist.sig: does not match"},
       "altered"},
      {"signature removed",
       [](const std::string& b) { unlink((b + "/Contents/Info.plist.sig").c_str()); },
       {"Info.plist.sig: missing"},
       "altered"},
      {"signed by another key",
       [](const std::string& b) { Seal(b, KeyOf(2).get()); },
       {},
       "unknown signer"},
      {"not signed", [](const std::string& b) { Seal(b, nullptr); }, {}, "unsigned"},
      {"made before digests",
       [](const std::string& b) { Seal(b, nullptr, false); },
       {"no digests recorded"},
       "unsigned"},
  };
  return table;
}

TEST(BundleTrust, TableOfAlterations) {
  pkltest::TempDir dir;
  PKLTrustPolicy trustsFirst;
  trustsFirst.state = PKLTrustPolicy::State::enforced;
  trustsFirst.keys = {KeyOf(1)->PublicKey()};
  PKLTrustPolicy unsafe;
  unsafe.state = PKLTrustPolicy::State::unsafe;
  for (const Alteration& a : Alterations()) {
    SCOPED_TRACE(a.name);
    const std::string bundle = dir / a.name;
    MakeBundle(bundle);
    Seal(bundle, KeyOf(1).get());
    a.alter(bundle);
    PKLBundleVerification verification = PKLVerifyBundle(bundle);
    ASSERT_EQ(verification.problems.size(), a.problems.size())
        << ::testing::PrintToString(verification.problems);
    for (std::size_t i = 0; i < a.problems.size(); ++i)
      EXPECT_NE(verification.problems[i].find(a.problems[i]), std::string::npos)
          << verification.problems[i];
    EXPECT_EQ(PKLTrustRefusal(trustsFirst, verification).value_or(""), a.refusal);
    EXPECT_EQ(PKLTrustRefusal(PKLTrustPolicy(), verification), std::nullopt);
    EXPECT_EQ(PKLTrustRefusal(unsafe, verification), "policy file unsafe");
  }
}

TEST(BundleTrust, SignerAndRecordedDigests) {
  pkltest::TempDir dir;
  const std::string bundle = dir / "B.app";
  MakeBundle(bundle);
  Seal(bundle, KeyOf(1).get());
  PKLBundleVerification verification = PKLVerifyBundle(bundle);
  ASSERT_TRUE(verification.whole());
  EXPECT_EQ(verification.signature, PKLBundleVerification::Signature::valid);
  EXPECT_EQ(verification.signer, KeyOf(1)->PublicKey());
  EXPECT_EQ(PKLRecordedFileDigest(*verification.digests, "Contents/Resources/Data.datx"),
            CSha256::Of(std::string(10000, 'd')));
  EXPECT_FALSE(PKLRecordedFileDigest(*verification.digests, "app"));  // a link
  EXPECT_FALSE(PKLRecordedFileDigest(*verification.digests, "Contents/Info.plist"));
}

TEST(BundleDigests, ListTextRoundTripsAndMalformedListsAreRefused) {
  const std::string hex = CSha256Hex(CSha256::Of("x"));
  PKLDigestList list = {{"Contents/MacOS/a b", "sha256:" + hex}, {"z", "link:" + hex}};
  EXPECT_EQ(PKLParseDigestList(PKLDigestListText(list)), list);
  EXPECT_EQ(PKLParseDigestList(""), PKLDigestList());
  for (const std::string& bad :
       {"sha256:" + hex + " b\nsha256:" + hex + " a\n",
        "sha256:" + hex + " a\nsha256:" + hex + " a\n", "sha256:" + hex + " ../a\n",
        "sha256:" + hex + " /a\n", "sha256:" + hex + " a//b\n", "sha256:" + hex + " ./a\n",
        "sha256:" + hex + " a/\n", "md5:" + hex + " a\n", "sha256:" + hex.substr(1) + " a\n",
        "sha256:" + hex + "\n", "sha256:" + hex + " \n"})
    EXPECT_FALSE(PKLParseDigestList(bad)) << bad;
}

TEST(BundleDigests, OtherKindsOfFileAreProblems) {
  pkltest::TempDir dir;
  const std::string bundle = dir / "B.app";
  MakeBundle(bundle);
  ASSERT_EQ(mkfifo((bundle + "/Contents/fifo").c_str(), 0600), 0);
  PKLDigestList list;
  std::string error;
  EXPECT_FALSE(PKLComputeBundleDigests(bundle, list, error));
  EXPECT_NE(error.find("Contents/fifo: not a file, link or folder"), std::string::npos) << error;
  EXPECT_EQ(PKLCheckBundleDigests(bundle, {}).front(),
            "Contents/MacOS/app: not in the digest list");
}

}  // namespace
