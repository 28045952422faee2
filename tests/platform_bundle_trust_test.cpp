// A bundle's digests and signature as the bundle model reads them, on bundle folders
// made by hand. The alterations of a packed bundle, through every reader, are in
// launcher_trust_test.cpp.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "PKLPlatform/Bundle/PKLBundle.h"
#include "PKLPlatform/Bundle/PKLOneFileIndex.h"
#include "PKLPlatform/Bundle/PKLOneFileWriter.h"
#include "PKLPlatform/Trust/PKLTrustPolicy.h"
#include "PKLStandard/Linux/crypto/CKeyText.h"
#include "tests/support/TestSupport.h"

using namespace veltomark_pkl;

namespace {

// Builds small bundle folders by hand, seals them with digests and an Ed25519 signature, and
// checks what verification reports. The digests are computed from the files on disk and written
// into Info.plist, whose exact text is then signed, so the files have to be in place before
// sealing. One test packs a sealed folder into a single file and changes a byte to see when the
// payload is read. The digest tests need no seal: they use the list text alone or an unsealed
// folder. A key comes from one repeated seed byte, so the same number gives the same key pair
// again.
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
    // A failed computation fails the test but does not stop it; the property list is then written
    // without PKLFileDigests.
    auto list = PKLComputeBundleDigests(inBundle);
    EXPECT_TRUE(list) << list.failure().Line();
    if (list)
      entries += "<key>PKLFileDigests</key><string>" + PKLDigestListText(*list) + "</string>\n";
  }
  // The signer's key is part of the property list, so the signature covers it as well as the
  // digests.
  if (inSigner)
    entries +=
        "<key>PKLSigner</key><string>" + CPublicKeyLine(inSigner->PublicKey()) + "</string>\n";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n" + entries +
         "</dict></plist>\n";
}

// Writes Info.plist and, with a signer, its signature.
void Seal(const std::string& inBundle, const CEd25519SecretKey* inSigner,
          bool inWithDigests = true) {
  // Sealing again without a signer must not leave a signature made over an earlier Info.plist. On
  // a new bundle there is nothing to remove, so the result is ignored.
  unlink((inBundle + "/" + PKLSignaturePathInBundle()).c_str());
  // The text is kept so that the bytes signed are the bytes written.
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
  // The target is relative to the link's own folder, so the link stays within the bundle wherever
  // the temporary folder is.
  ASSERT_EQ(symlink("Contents/MacOS/app", (inBundle + "/app").c_str()), 0);
}

TEST(BundleTrust, SignerAndRecordedDigests) {
  pkltest::TempDir dir;
  const std::string bundle = dir / "B.app";
  MakeBundle(bundle);
  Seal(bundle, KeyOf(1).get());
  PKLBundleVerification verification = PKLVerifyBundle(bundle);
  // Stops the test on failure, because the digests are dereferenced below.
  ASSERT_TRUE(verification.whole());
  EXPECT_EQ(verification.signature, PKLBundleVerification::Signature::valid);
  EXPECT_EQ(verification.signer, KeyOf(1)->PublicKey());
  EXPECT_EQ(PKLRecordedFileDigest(*verification.digests, "Contents/Resources/Data.datx"),
            CSha256::Of(std::string(10000, 'd')));
  EXPECT_FALSE(PKLRecordedFileDigest(*verification.digests, "app"));  // a link
  // Info.plist holds the list, so it cannot record its own digest; the signature covers it
  // instead.
  EXPECT_FALSE(PKLRecordedFileDigest(*verification.digests, "Contents/Info.plist"));
}

// The digests of byte ranges a caller hashed itself stand for those ranges' bytes, which
// are then not read; a digest of any other range is no member's.
TEST(BundleTrust, AOneFileBundleTakesTheRangeDigestsItsCallerHashed) {
  pkltest::TempDir dir;
  const std::string folder = dir / "B.app", one = dir / "B";
  MakeBundle(folder);
  Seal(folder, KeyOf(1).get());
  // A false result means success here: the file written is opened next.
  ASSERT_FALSE(PKLWriteOneFile(folder, folder + "/Contents/MacOS/app", one));
  std::unique_ptr<PKLBundle> bundle = PKLBundle::bundleWithPath(one);
  ASSERT_TRUE(bundle && bundle->oneFileIndex());
  // Maps a member's path to its offset and length in the one file. The map is a copy and outlives
  // the bundle object released below.
  const std::map<std::string, PKLByteRange> ranges =
      PKLOneFileDigestRanges(*bundle->oneFileIndex(), "app");
  EXPECT_FALSE(ranges.count("Contents/Info.plist"));
  // The one file begins with the launcher, so its range is offset 0 and 14 bytes.
  ASSERT_EQ(ranges.at("Contents/MacOS/app"), PKLByteRange(0, std::string("launcher bytes").size()));
  const PKLByteRange data = ranges.at("Contents/Resources/Data.datx");
  ASSERT_EQ(data.second, 10000u);
  const CSha256Digest original = CSha256::Of(std::string(10000, 'd'));
  bundle.reset();
  // The payload's bytes are changed after they were hashed.
  std::string bytes = pkltest::ReadFile(one);
  // Byte 5000 lies inside the 10000-byte member. Replacing one byte keeps the length, so the
  // ranges still fit.
  bytes[data.first + 5000] = 'X';
  pkltest::WriteFile(one, bytes, 0755);

  const std::string altered = "Contents/Resources/Data.datx: altered";
  // In the second row the altered payload goes unreported, which shows its bytes were not read. In
  // the third the launcher is intact, yet the wrong digest supplied for it is compared with the
  // recorded one and reported. In the last the range starts one byte late, matches no member, and
  // the payload is read after all.
  const struct {
    const char* name;
    PKLRangeDigests known;
    std::vector<std::string> problems;
  } cases[] = {
      {"none known: the bytes are read", {}, {altered}},
      {"the payload's range known", {{data, original}}, {}},
      {"a wrong digest of the launcher's range",
       {{data, original}, {ranges.at("Contents/MacOS/app"), CSha256::Of("x")}},
       {"Contents/MacOS/app: altered"}},
      {"another range's digest", {{{data.first + 1, data.second}, original}}, {altered}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    PKLBundleVerification verification = PKLVerifyBundle(one, &each.known);
    EXPECT_EQ(verification.problems, each.problems);
    // The payload changed but Info.plist did not, so the signature holds even where a member is
    // altered.
    EXPECT_EQ(verification.signature, PKLBundleVerification::Signature::valid);
  }
}

TEST(BundleDigests, ListTextRoundTripsAndMalformedListsAreRefused) {
  const std::string hex = CSha256Hex(CSha256::Of("x"));
  // The first path contains a space, so a path must run to the end of its line.
  PKLDigestList list = {{"Contents/MacOS/a b", "sha256:" + hex}, {"z", "link:" + hex}};
  EXPECT_EQ(PKLParseDigestList(PKLDigestListText(list)), list);
  // An empty text is a valid list without entries, not a refusal.
  EXPECT_EQ(PKLParseDigestList(""), PKLDigestList());
  // In turn: paths out of order, a path twice, a parent component, an absolute path, an empty
  // component, a dot component, a trailing slash, an unknown kind, 63 hex digits instead of 64, no
  // path, and an empty path.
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
  auto list = PKLComputeBundleDigests(bundle);
  ASSERT_FALSE(list);
  const std::string error = list.failure().Line();
  EXPECT_NE(error.find("Contents/fifo: not a file, link or folder"), std::string::npos) << error;
  // Checked against an empty list, the launcher is the first problem, ahead of the fifo.
  EXPECT_EQ(PKLCheckBundleDigests(bundle, {}).front(),
            "Contents/MacOS/app: not in the digest list");
}

}  // namespace
