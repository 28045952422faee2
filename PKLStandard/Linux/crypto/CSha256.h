// SHA-256 over a stream of bytes, on nettle, and the digest's text form. An object
// is used by one thread at a time; the free functions are safe on any thread.
#pragma once

#include <nettle/sha2.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veltomark_pkl {

using CSha256Digest = std::array<std::uint8_t, SHA256_DIGEST_SIZE>;

class CSha256 {
 public:
  CSha256() { sha256_init(&m_Context); }

  // Adds bytes to the message; any number of calls, any lengths.
  void Update(const void* inData, std::size_t inLength);
  void Update(std::string_view inText) { Update(inText.data(), inText.size()); }

  // The digest of everything added so far; the object then starts a new message.
  CSha256Digest Finish();

  // The digest of one whole message.
  static CSha256Digest Of(std::string_view inMessage);

 private:
  sha256_ctx m_Context;
};

// 64 lower-case hexadecimal digits.
std::string CSha256Hex(const CSha256Digest& inDigest);
// The digest written as 64 hexadecimal digits (either case); nothing for any other text.
std::optional<CSha256Digest> CSha256FromHex(std::string_view inText);

}  // namespace veltomark_pkl
