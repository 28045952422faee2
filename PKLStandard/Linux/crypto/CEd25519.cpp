/*
 * Wraps nettle's Ed25519 calls in a key object that derives its public half from the seed.
 * Generate fills a seed from the kernel and builds the object from it; Sign needs both halves,
 * while CEd25519Verify needs only the public one.
 */
#include "PKLStandard/Linux/crypto/CEd25519.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace veltomark_pkl {

CEd25519SecretKey::CEd25519SecretKey(const CEd25519Seed& inSeed) : m_Seed(inSeed) {
  ed25519_sha512_public_key(m_PublicKey.data(), m_Seed.data());
}

CEd25519SecretKey::~CEd25519SecretKey() {
  // Unlike a plain memset before the object's end, explicit_bzero is not optimised away.
  explicit_bzero(m_Seed.data(), m_Seed.size());
}

CResult<std::unique_ptr<CEd25519SecretKey>> CEd25519SecretKey::Generate() {
  CEd25519Seed seed;
  std::size_t done = 0;
  while (done < seed.size()) {
    ssize_t got = getrandom(seed.data() + done, seed.size() - done, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      return CFailure(CFailureKind::system, errno, "no random bytes from the kernel");
    }
    // getrandom may give fewer bytes than asked: after 20 of 32, the next call asks for 12 at
    // offset 20.
    done += static_cast<std::size_t>(got);
  }
  auto key = std::make_unique<CEd25519SecretKey>(seed);
  // The key holds its own copy by now, so this one is wiped.
  explicit_bzero(seed.data(), seed.size());
  return key;
}

CEd25519Signature CEd25519SecretKey::Sign(std::string_view inMessage) const {
  CEd25519Signature signature;
  ed25519_sha512_sign(m_PublicKey.data(), m_Seed.data(), inMessage.size(),
                      reinterpret_cast<const std::uint8_t*>(inMessage.data()), signature.data());
  return signature;
}

bool CEd25519Verify(const CEd25519PublicKey& inKey, std::string_view inMessage,
                    const CEd25519Signature& inSignature) {
  return ed25519_sha512_verify(inKey.data(), inMessage.size(),
                               reinterpret_cast<const std::uint8_t*>(inMessage.data()),
                               inSignature.data()) == 1;
}

}  // namespace veltomark_pkl
