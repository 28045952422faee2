// The digest and signature library against published test vectors, the text forms of
// keys that the trusted-keys file and the packager share, and the digests of files and
// containers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "PKLStandard/Linux/CPKLUtil.h"
#include "PKLStandard/Linux/archive/CContainerReader.h"
#include "PKLStandard/Linux/crypto/CBase64.h"
#include "PKLStandard/Linux/crypto/CEd25519.h"
#include "PKLStandard/Linux/crypto/CFileDigest.h"
#include "PKLStandard/Linux/crypto/CKeyText.h"
#include "PKLStandard/Linux/crypto/CReadOnceDigest.h"
#include "PKLStandard/Linux/crypto/CSha256.h"
#include "PKLStandard/Linux/io/CUniqueFd.h"
#include "tests/support/TestSupport.h"

using namespace veltomark_pkl;
using pkltest::RandomBytes;

namespace {

// Takes two digits at a time, so "af82" gives the two bytes AF and 82. A last digit without a
// partner is dropped, and empty text gives no bytes. std::stoi throws when a pair does not begin
// with a hex digit.
std::string FromHex(const std::string& inHex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < inHex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(inHex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// inHex must hold exactly 2 * N digits, for example 64 for a 32-byte key. The count is checked so
// that a vector cut short shows up as a failure here and not only as a wrong key or signature
// later.
template <std::size_t N>
std::array<std::uint8_t, N> Bytes(const std::string& inHex) {
  std::string bytes = FromHex(inHex);
  EXPECT_EQ(bytes.size(), N);
  std::array<std::uint8_t, N> value{};
  std::copy(bytes.begin(), bytes.end(), value.begin());
  return value;
}

// FIPS 180-2 examples and the NIST long message of a million 'a'.
struct ShaVector {
  // Owned text and not a pointer, since the longest message is built at run time.
  std::string message;
  const char* digest;
};
// The table is a local static: the message of a million bytes is built once, at the first call,
// and callers share it by reference.
const std::vector<ShaVector>& ShaVectors() {
  static const std::vector<ShaVector> vectors = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  return vectors;
}

TEST(Sha256, PublishedVectorsWholeAndInPieces) {
  for (const ShaVector& v : ShaVectors()) {
    SCOPED_TRACE("message of " + std::to_string(v.message.size()) + " bytes");
    // The whole message in one call; the pieces below must reach the same digest.
    EXPECT_EQ(CSha256Hex(CSha256::Of(v.message)), v.digest);
    // Pieces of odd lengths that straddle the 64-byte block.
    CSha256 hash;
    // The step runs 1, 4, 13, 40, 24, 73 and so on. The remainder plus one keeps it between 1 and
    // 97, so the loop moves on each time. at advances by the old step before the new one is worked
    // out, and substr cuts the last piece to what is left: 56 bytes go as 1, 4, 13 and 38. The
    // empty message gets no Update at all, so Finish is also tried on an untouched hash.
    for (std::size_t at = 0, step = 1; at < v.message.size(); at += step, step = step * 3 % 97 + 1)
      hash.Update(std::string_view(v.message).substr(at, step));
    EXPECT_EQ(CSha256Hex(hash.Finish()), v.digest);
  }
}

TEST(Sha256, HexTextRoundTripsAndRejectsOtherText) {
  CSha256Digest digest = CSha256::Of("abc");
  std::string hex = CSha256Hex(digest);
  EXPECT_EQ(CSha256FromHex(hex), digest);
  std::string upper = hex;
  // std::toupper is undefined for negative values, which a plain char can hold, hence the cast to
  // unsigned char first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(CSha256FromHex(upper), digest);
  // One digit too few, one too many, the right length with a letter that is no hex digit, and no
  // text at all.
  for (const std::string& bad : {hex.substr(1), hex + "0", "g" + hex.substr(1), std::string()})
    EXPECT_FALSE(CSha256FromHex(bad)) << bad;
}

TEST(Base64, OnlyCanonicalTextDecodes) {
  EXPECT_EQ(CBase64Encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(CBase64Encode("fo"), "Zm8=");
  // The 16 bits of "fo" fill three digits of 6 bits with 2 to spare, and those must be zero. The
  // digit '8' stands for 60 (111100) and passes; '9' stands for 61 (111101), so "Zm9=" is refused
  // below although its whole bytes are the same.
  EXPECT_EQ(CBase64Decode("Zm8="), "fo");
  // Empty text is a valid encoding of no bytes. Its result holds an empty string, unlike refused
  // text, whose result tests false.
  EXPECT_EQ(CBase64Decode(""), "");
  // Stray bits in the last group, white space, missing padding, foreign characters.
  for (const char* bad : {"Zm9=", "Zm 8=", "Zm8", "Zm8==", "Zm8*", "Zm8=Zm8="})
    EXPECT_FALSE(CBase64Decode(bad)) << bad;
}

// RFC 8032, section 7.1: tests 1, 2, 3 and SHA(abc).
struct EdVector {
  // All four fields are hex text. The secret is the 32-byte seed, from which the public key is
  // derived.
  const char* secret;
  const char* publicKey;
  const char* message;
  const char* signature;
};
// Other tests pick entries by index: 0 and 1 serve as two different keys, and entry 2 must keep a
// message of at least two bytes. The key text written out in the KeyText tests belongs to entry 0,
// so the order must stay.
const EdVector kEdVectors[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
     "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
     "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
     "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    {"833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
     "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b589"
     "09351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704"},
};

TEST(Ed25519, PublishedVectorsSignAndVerify) {
  for (const EdVector& v : kEdVectors) {
    SCOPED_TRACE(v.publicKey);
    CEd25519SecretKey key(Bytes<ED25519_KEY_SIZE>(v.secret));
    EXPECT_EQ(key.PublicKey(), Bytes<ED25519_KEY_SIZE>(v.publicKey));
    const std::string message = FromHex(v.message);
    const CEd25519Signature expected = Bytes<ED25519_SIGNATURE_SIZE>(v.signature);
    // Ed25519 signing is deterministic: the same key and message give the same 64 bytes, so the
    // signature can be compared as a whole and not merely verified.
    EXPECT_EQ(key.Sign(message), expected);
    EXPECT_TRUE(CEd25519Verify(key.PublicKey(), message, expected));
  }
}

TEST(Ed25519, AnyChangeFailsVerification) {
  const EdVector& v = kEdVectors[2];
  const CEd25519PublicKey publicKey = Bytes<ED25519_KEY_SIZE>(v.publicKey);
  const std::string message = FromHex(v.message);
  const CEd25519Signature signature = Bytes<ED25519_SIGNATURE_SIZE>(v.signature);
  std::string changedMessage = message;
  // The message is the two bytes AF 82; flipping the lowest bit of the second makes it AF 83.
  changedMessage[1] ^= 1;
  EXPECT_FALSE(CEd25519Verify(publicKey, changedMessage, signature));
  EXPECT_FALSE(CEd25519Verify(publicKey, message + "x", signature));
  // A signature is two halves of 32 bytes, a curve point and a scalar. The offsets are the first
  // and last byte of each half, so damage to either one must be noticed.
  for (std::size_t at : {0u, 31u, 32u, 63u}) {
    CEd25519Signature changed = signature;
    changed[at] ^= 0x40;
    EXPECT_FALSE(CEd25519Verify(publicKey, message, changed)) << "signature byte " << at;
  }
  // Message and signature are intact here; only the key is another one.
  EXPECT_FALSE(
      CEd25519Verify(Bytes<ED25519_KEY_SIZE>(kEdVectors[0].publicKey), message, signature));
}

TEST(Ed25519, GeneratedKeysAreFreshAndWork) {
  auto madeFirst = CEd25519SecretKey::Generate(), madeSecond = CEd25519SecretKey::Generate();
  // Both results are dereferenced below, so a failed generation has to end the test here.
  ASSERT_TRUE(madeFirst && madeSecond);
  const auto& first = *madeFirst;
  const auto& second = *madeSecond;
  EXPECT_NE(first->Seed(), second->Seed());
  EXPECT_NE(first->PublicKey(), second->PublicKey());
  CEd25519Signature signature = first->Sign("content");
  EXPECT_TRUE(CEd25519Verify(first->PublicKey(), "content", signature));
  // The second key is sound too, so this fails only because the signature belongs to the first.
  EXPECT_FALSE(CEd25519Verify(second->PublicKey(), "content", signature));
}

TEST(KeyText, PublicKeyLineRoundTripsWithItsComment) {
  CEd25519SecretKey key(Bytes<ED25519_KEY_SIZE>(kEdVectors[0].secret));
  const std::string line = CPublicKeyLine(key.PublicKey(), "release key 2026");
  // The 32 key bytes become 44 characters of base64, the last one padding. The comment follows
  // after one space and may itself contain spaces.
  EXPECT_EQ(line, "ed25519 11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo= release key 2026");
  std::string comment;
  // Leading blanks and a CRLF line end are accepted around the line and do not become part of the
  // comment.
  EXPECT_EQ(CParsePublicKeyLine("  " + line + "\r\n", &comment), key.PublicKey());
  EXPECT_EQ(comment, "release key 2026");
  EXPECT_EQ(CParsePublicKeyLine(CPublicKeyLine(key.PublicKey())), key.PublicKey());
  EXPECT_EQ(CPublicKeyFingerprint(key.PublicKey()).rfind("SHA256:", 0), 0u);
  // "SHA256:" takes 7 characters. A 32-byte digest needs 43 base64 digits (256 bits at 6 each,
  // rounded up), so the count also shows that the fingerprint carries no '=' padding.
  EXPECT_EQ(CPublicKeyFingerprint(key.PublicKey()).size(), 7u + 43u);
  EXPECT_NE(CPublicKeyFingerprint(key.PublicKey()),
            CPublicKeyFingerprint(Bytes<ED25519_KEY_SIZE>(kEdVectors[1].publicKey)));
}

TEST(KeyText, OtherLinesAreNoKeys) {
  const std::string encoded = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
  // In turn: no key at all, a key of 29 bytes (40 characters left), the type in capitals, two
  // other types, stray bits in the last digit ('o' is 101000, 'p' is 101001), text after the
  // padding, and a line break inside the comment.
  for (const std::string& bad :
       {std::string("ed25519"), "ed25519 " + encoded.substr(4), "ED25519 " + encoded,
        "rsa " + encoded, "ed25519-secret " + encoded, "ed25519 " + encoded.substr(0, 42) + "p=",
        "ed25519 " + encoded + "AAAA", "ed25519 " + encoded + " a\nsecond line"})
    EXPECT_FALSE(CParsePublicKeyLine(bad)) << bad;
}

TEST(KeyText, SecretKeyAndSignatureRoundTrip) {
  CEd25519SecretKey key(Bytes<ED25519_KEY_SIZE>(kEdVectors[1].secret));
  std::unique_ptr<CEd25519SecretKey> back = CParseSecretKeyText(CSecretKeyText(key));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Seed(), key.Seed());
  EXPECT_EQ(back->PublicKey(), key.PublicKey());
  // A public key line has to be refused as a secret key, since both hold 32 bytes in the same
  // encoding and only the leading word tells them apart.
  EXPECT_FALSE(CParseSecretKeyText(CPublicKeyLine(key.PublicKey())));
  // The leading word is right, but "AAAA" decodes to three bytes.
  EXPECT_FALSE(CParseSecretKeyText("ed25519-secret AAAA\n"));
  CEd25519Signature signature = key.Sign("m");
  EXPECT_EQ(CParseSignatureText(CSignatureText(signature)), signature);
  EXPECT_FALSE(CParseSignatureText(CSignatureText(signature).substr(4)));
}

TEST(KeyText, TrustedKeysFileLines) {
  const std::string first = CPublicKeyLine(Bytes<ED25519_KEY_SIZE>(kEdVectors[0].publicKey));
  const std::string second =
      CPublicKeyLine(Bytes<ED25519_KEY_SIZE>(kEdVectors[1].publicKey), "build server");
  CTrustedKeyList list = CParseTrustedKeys("# keys I trust\n\n" + first + "\n   # indented\n" +
                                           second + "\r\nssh-ed25519 AAAA\n  \t\n");
  ASSERT_EQ(list.keys.size(), 2u);
  EXPECT_EQ(list.keys[0], Bytes<ED25519_KEY_SIZE>(kEdVectors[0].publicKey));
  EXPECT_EQ(list.keys[1], Bytes<ED25519_KEY_SIZE>(kEdVectors[1].publicKey));
  // Line numbers start at 1. The braces make a list with the single element 6, not six elements.
  // One malformed line does not cost the keys around it.
  EXPECT_EQ(list.malformedLines, std::vector<std::size_t>{6});
  EXPECT_TRUE(CParseTrustedKeys("# only comments\n").keys.empty());
  EXPECT_TRUE(CParseTrustedKeys("").malformedLines.empty());
  // The last line needs no line end.
  EXPECT_EQ(CParseTrustedKeys(first).keys.size(), 1u);
}

// A container's digest as stored, computed from the archive its reader gives (the
// rotation undone), at the sizes around one block.
TEST(FileDigest, ContainerDigestFromItsArchive) {
  pkltest::TempDir dir;
  for (std::size_t length : {std::size_t{0}, std::size_t{CONTAINER_BLOCK_LENGTH} - 1,
                             std::size_t{CONTAINER_BLOCK_LENGTH},
                             std::size_t{CONTAINER_BLOCK_LENGTH} + 1, std::size_t{3000001}}) {
    SCOPED_TRACE(length);
    pkltest::WriteFile(dir / "plain", RandomBytes(length, length));
    CPKLUtil::Fake(dir / "plain", dir / "container");
    auto stored = CSha256OfFile(dir / "container");
    ASSERT_TRUE(stored) << stored.failure().Line();
    // Both readers below work on this descriptor, so it must stay open until the end of the round.
    CUniqueFd fd(open((dir / "container").c_str(), O_RDONLY));
    struct stat info;
    ASSERT_EQ(fstat(fd.Get(), &info), 0);
    // The length comes from the stored container, not from the plain file it was made from.
    CContainerReader archive(fd.Get(), 0, static_cast<std::uint64_t>(info.st_size));
    auto whole = CSha256OfContainer(archive);
    ASSERT_TRUE(whole) << whole.failure().Line();
    // The digest worked out through the reader must equal the one of the container's raw bytes on
    // disk.
    EXPECT_EQ(*whole, *stored);
    // A source that ends before the length it gives is no digest.
    if (length > 1) {
      // Claims one byte more than the file holds, so the reader runs out of data before the
      // promised end.
      CContainerReader longer(fd.Get(), 0, static_cast<std::uint64_t>(info.st_size) + 1);
      EXPECT_FALSE(CSha256OfContainer(longer));
    }
  }
}

TEST(FileDigest, OnlyRegularFilesAreHashed) {
  pkltest::TempDir dir;
  pkltest::WriteFile(dir / "file", "abc");
  // The link leads to a regular file that hashes well by its own name, so the refusal below can
  // only come from the link itself.
  ASSERT_EQ(symlink("file", (dir / "link").c_str()), 0);
  pkltest::MakeDirs(dir / "folder");
  auto file = CSha256OfFile(dir / "file");
  ASSERT_TRUE(file) << file.failure().Line();
  EXPECT_EQ(*file, CSha256::Of("abc"));
  for (const char* name : {"link", "folder", "missing"}) {
    auto refused = CSha256OfFile(dir / name);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.failure().context, dir / name);
  }
}

}  // namespace

// Reads through the digest in the orders its readers use: in file order, pieces ahead of
// the hashed bytes (as the gzip workers read members), the kept tail first (a container's
// first block) and again. Each read gets the file's bytes, the digest is the file's, and
// once hashed a byte is not read again.
TEST(ReadOnceDigest, EveryOrderGivesTheFilesDigestAndNoByteIsReadTwice) {
  pkltest::TempDir dir;
  // Four bytes go in front of the content and the source starts behind them at offset 4. The
  // offsets passed to ReadAt therefore count from the content's start, and the digest must leave
  // "head" out.
  const std::string content = pkltest::RandomBytes(300000, 7);
  const std::string path = dir / "file";
  pkltest::WriteFile(path, "head" + content);
  CUniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.IsValid());
  // The last 4096 bytes, from offset 295904 on, are the tail the source keeps.
  const std::uint64_t size = content.size(), keptFrom = size - 4096;
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reads;  // offset, length
  };
  // Most cases leave gaps that Finish has to read itself. In "ahead, then the gap" the bytes from
  // 200000 to 295904 are not asked for, and in "nothing read" that holds for the whole content.
  const std::vector<Case> table = {
      {"in order", {{0, 100000}, {100000, 100000}, {200000, 100000}}},
      {"ahead, then the gap", {{keptFrom, 4096}, {150000, 50000}, {0, 150000}}},
      {"a held piece asked for again", {{200000, 1000}, {200000, 500}, {0, 200000}}},
      {"the tail any number of times", {{keptFrom + 10, 100}, {keptFrom, 4096}, {0, 5}}},
      {"across the tail", {{keptFrom - 100, 200}, {0, keptFrom - 100}}},
      {"nothing read", {}},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    CReadOnceDigest source(fd.Get(), 4, size, keptFrom);
    for (const auto& [offset, length] : c.reads) {
      std::string piece(length, '\0');
      EXPECT_EQ(source.ReadAt(piece.data(), piece.size(), offset), static_cast<ssize_t>(length));
      EXPECT_EQ(piece, content.substr(offset, length));
    }
    auto digest = source.Finish();
    ASSERT_TRUE(digest) << digest.failure().Line();
    EXPECT_EQ(*digest, CSha256::Of(content));
    char byte;
    // Byte 0 lies before the kept tail and has been hashed by now, whether a read or Finish took
    // it, so asking for it again must fail.
    EXPECT_EQ(source.ReadAt(&byte, 1, 0), -1);
  }
}
