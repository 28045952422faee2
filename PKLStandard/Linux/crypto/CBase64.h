// Base64 (the standard alphabet, with padding) on nettle, for the text forms of keys
// and signatures. Safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veltomark_pkl {

std::string CBase64Encode(std::string_view inBytes);

// The bytes of canonical base64 text (what CBase64Encode writes, nothing around it);
// nothing for anything else, so that one value has one text form.
std::optional<std::string> CBase64Decode(std::string_view inText);

}  // namespace veltomark_pkl
