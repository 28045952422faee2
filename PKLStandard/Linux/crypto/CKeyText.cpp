/*
 * Writes keys and signatures as text and reads them back. Each parser trims, splits off the
 * leading type word where there is one, and leaves the rest to FixedBytes, which insists on
 * canonical base64 of an exact length. The trusted-keys parser runs the public key parser on each
 * line. The string views point into the caller's text, so nothing is copied until a value is
 * decoded.
 */
#include "PKLStandard/Linux/crypto/CKeyText.h"

#include <algorithm>
#include <cstring>

#include "PKLStandard/Linux/crypto/CBase64.h"
#include "PKLStandard/Linux/crypto/CSha256.h"

namespace veltomark_pkl {

namespace {

// The type word is compared whole, so a secret key's text is not taken for a public key, though
// one word begins with the other.
constexpr std::string_view kPublicKeyType = "ed25519";
constexpr std::string_view kSecretKeyType = "ed25519-secret";
constexpr std::string_view kBlanks = " \t\r\n\v\f";

std::string_view Trimmed(std::string_view inText) {
  std::size_t first = inText.find_first_not_of(kBlanks);
  // Text of blanks alone gives an empty view; without this the substr below would start past the
  // end and throw.
  if (first == std::string_view::npos) return {};
  return inText.substr(first, inText.find_last_not_of(kBlanks) - first + 1);
}

// The leading word of inText (up to white space) and what follows, trimmed.
std::pair<std::string_view, std::string_view> SplitWord(std::string_view inText) {
  std::size_t end = inText.find_first_of(kBlanks);
  if (end == std::string_view::npos) return {inText, {}};
  return {inText.substr(0, end), Trimmed(inText.substr(end))};
}

// N comes from the wanted type: 32 for a key or seed, 64 for a signature. Valid base64 of any
// other length is refused, so the memcpy fills the array exactly.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> FixedBytes(std::string_view inBase64) {
  std::optional<std::string> bytes = CBase64Decode(inBase64);
  if (!bytes || bytes->size() != N) return std::nullopt;
  std::array<std::uint8_t, N> value;
  std::memcpy(value.data(), bytes->data(), N);
  // The decoded string may hold a secret seed, so it is wiped before it is freed.
  explicit_bzero(bytes->data(), bytes->size());
  return value;
}

std::string_view AsText(const std::uint8_t* inData, std::size_t inLength) {
  return {reinterpret_cast<const char*>(inData), inLength};
}

}  // namespace

std::string CPublicKeyLine(const CEd25519PublicKey& inKey, std::string_view inComment) {
  std::string line(kPublicKeyType);
  line += ' ';
  line += CBase64Encode(AsText(inKey.data(), inKey.size()));
  if (!inComment.empty()) {
    line += ' ';
    line += inComment;
  }
  return line;
}

std::optional<CEd25519PublicKey> CParsePublicKeyLine(std::string_view inLine,
                                                     std::string* outComment) {
  auto [type, rest] = SplitWord(Trimmed(inLine));
  if (type != kPublicKeyType) return std::nullopt;
  auto [encoded, comment] = SplitWord(rest);
  // Only the ends were trimmed, so a line end may still stand inside the comment; a second line
  // must not pass as part of it.
  if (comment.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  std::optional<CEd25519PublicKey> key = FixedBytes<ED25519_KEY_SIZE>(encoded);
  if (key && outComment) *outComment = std::string(comment);
  return key;
}

std::string CPublicKeyFingerprint(const CEd25519PublicKey& inKey) {
  CSha256Digest digest = CSha256::Of(AsText(inKey.data(), inKey.size()));
  std::string encoded = CBase64Encode(AsText(digest.data(), digest.size()));
  // 32 digest bytes encode to 44 characters, the last of them '='; 43 remain.
  encoded.erase(std::find(encoded.begin(), encoded.end(), '='), encoded.end());
  return "SHA256:" + encoded;
}

std::string CSecretKeyText(const CEd25519SecretKey& inKey) {
  return std::string(kSecretKeyType) + " " +
         CBase64Encode(AsText(inKey.Seed().data(), inKey.Seed().size())) + "\n";
}

std::unique_ptr<CEd25519SecretKey> CParseSecretKeyText(std::string_view inText) {
  auto [type, rest] = SplitWord(Trimmed(inText));
  if (type != kSecretKeyType) return nullptr;
  // No comment is allowed here: all of rest must be the base64, so a further word makes the
  // decoding fail.
  std::optional<CEd25519Seed> seed = FixedBytes<ED25519_KEY_SIZE>(rest);
  if (!seed) return nullptr;
  auto key = std::make_unique<CEd25519SecretKey>(*seed);
  explicit_bzero(seed->data(), seed->size());
  return key;
}

std::string CSignatureText(const CEd25519Signature& inSignature) {
  return CBase64Encode(AsText(inSignature.data(), inSignature.size()));
}

std::optional<CEd25519Signature> CParseSignatureText(std::string_view inText) {
  return FixedBytes<ED25519_SIGNATURE_SIZE>(inText);
}

CTrustedKeyList CParseTrustedKeys(std::string_view inText) {
  CTrustedKeyList list;
  std::size_t number = 0;
  while (!inText.empty()) {
    std::size_t end = inText.find('\n');
    std::string_view line = Trimmed(inText.substr(0, end));
    inText = end == std::string_view::npos ? std::string_view() : inText.substr(end + 1);
    // Counted before blank and '#' lines are skipped, so the numbers match an editor's: in "# a",
    // an empty line and "bad", the malformed line is 3. A final line feed adds no line, since
    // inText is then empty.
    ++number;
    if (line.empty() || line.front() == '#') continue;
    if (std::optional<CEd25519PublicKey> key = CParsePublicKeyLine(line))
      list.keys.push_back(*key);
    else
      list.malformedLines.push_back(number);
  }
  return list;
}

}  // namespace veltomark_pkl
