// The text forms of Ed25519 keys and signatures. A public key is one line,
// "ed25519 <base64 of its 32 bytes>" and an optional comment after white space: the
// line a trusted-keys file holds, so that appending a printed key trusts it. A secret
// key file holds "ed25519-secret <base64 of the seed>". Safe on any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PKLStandard/Linux/crypto/CEd25519.h"

namespace veltomark_pkl {

// The public key's line, without a line end; the comment (one line) follows a space.
std::string CPublicKeyLine(const CEd25519PublicKey& inKey, std::string_view inComment = {});

// The key of a public key line (white space around it allowed); nothing when the line
// is anything else. outComment, when given, receives the comment.
std::optional<CEd25519PublicKey> CParsePublicKeyLine(std::string_view inLine,
                                                     std::string* outComment = nullptr);

// "SHA256:" and the unpadded base64 of the SHA-256 of the key's 32 bytes: a short name
// of the key to compare by eye.
std::string CPublicKeyFingerprint(const CEd25519PublicKey& inKey);

// A secret key file's content, one line ending in a line feed.
std::string CSecretKeyText(const CEd25519SecretKey& inKey);
// The key of a secret key file's content; nothing for anything else.
std::unique_ptr<CEd25519SecretKey> CParseSecretKeyText(std::string_view inText);

// A signature as base64, and back (nothing for any other text).
std::string CSignatureText(const CEd25519Signature& inSignature);
std::optional<CEd25519Signature> CParseSignatureText(std::string_view inText);

// The keys of a trusted-keys file: one public key line each; empty lines and lines
// whose first non-blank character is '#' are comments. Any other line is malformed:
// the 1-based numbers of those lines are given, and a caller must not guess past them.
struct CTrustedKeyList {
  std::vector<CEd25519PublicKey> keys;
  std::vector<std::size_t> malformedLines;
};
CTrustedKeyList CParseTrustedKeys(std::string_view inText);

}  // namespace veltomark_pkl
