/*
 * Feeds bytes to nettle's running SHA-256 state and turns digests into hexadecimal and back.
 * Update may be called repeatedly before Finish, and Of does both for a single message.
 */
#include "PKLStandard/Linux/crypto/CSha256.h"

namespace veltomark_pkl {

void CSha256::Update(const void* inData, std::size_t inLength) {
  sha256_update(&m_Context, inLength, static_cast<const std::uint8_t*>(inData));
}

CSha256Digest CSha256::Finish() {
  CSha256Digest digest;
  // nettle's sha256_digest also sets the context up afresh, which is what lets the object start a
  // new message.
  sha256_digest(&m_Context, digest.size(), digest.data());
  return digest;
}

CSha256Digest CSha256::Of(std::string_view inMessage) {
  CSha256 hash;
  hash.Update(inMessage);
  return hash.Finish();
}

std::string CSha256Hex(const CSha256Digest& inDigest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(inDigest.size() * 2);
  for (std::uint8_t byte : inDigest) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0xf]);
  }
  return text;
}

std::optional<CSha256Digest> CSha256FromHex(std::string_view inText) {
  CSha256Digest digest;
  // The length is checked first, so the loop can read two digits for each byte without a bound
  // check.
  if (inText.size() != digest.size() * 2) return std::nullopt;
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < digest.size(); ++i) {
    int high = value(inText[2 * i]);
    int low = value(inText[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // "a7" gives 10 << 4 | 7, which is 167. A digit of -1 has been turned away before the shift.
    digest[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return digest;
}

}  // namespace veltomark_pkl
