#include "PKLStandard/Linux/crypto/CBase64.h"

#include <nettle/base64.h>

#include <cstdint>

namespace veltomark_pkl {

std::string CBase64Encode(std::string_view inBytes) {
  std::string text(BASE64_ENCODE_RAW_LENGTH(inBytes.size()), '\0');
  base64_encode_raw(text.data(), inBytes.size(),
                    reinterpret_cast<const std::uint8_t*>(inBytes.data()));
  return text;
}

std::optional<std::string> CBase64Decode(std::string_view inText) {
  if (inText.size() % BASE64_TEXT_BLOCK_SIZE != 0) return std::nullopt;
  base64_decode_ctx context;
  base64_decode_init(&context);
  std::string bytes(BASE64_DECODE_LENGTH(inText.size()), '\0');
  std::size_t length = bytes.size();
  if (!base64_decode_update(&context, &length, reinterpret_cast<std::uint8_t*>(bytes.data()),
                            inText.size(), inText.data()) ||
      !base64_decode_final(&context))
    return std::nullopt;
  bytes.resize(length);
  // nettle skips white space and accepts stray bits in the last group; only the
  // canonical text of these bytes is taken.
  if (CBase64Encode(bytes) != inText) return std::nullopt;
  return bytes;
}

}  // namespace veltomark_pkl
