// Ed25519 signatures (RFC 8032, on nettle): key pairs made from the kernel's random
// source, signing and verifying. Safe on any thread; a secret key object is only read.
#pragma once

#include <nettle/eddsa.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "PKLStandard/Common/CNonCopyable.h"
#include "PKLStandard/Common/CResult.h"

namespace veltomark_pkl {

using CEd25519PublicKey = std::array<std::uint8_t, ED25519_KEY_SIZE>;
using CEd25519Signature = std::array<std::uint8_t, ED25519_SIGNATURE_SIZE>;
using CEd25519Seed = std::array<std::uint8_t, ED25519_KEY_SIZE>;

// A secret key: the 32-byte seed RFC 8032 calls the private key, with its public key.
// The seed is wiped from memory when the object goes.
class CEd25519SecretKey : CNonCopyable {
 public:
  explicit CEd25519SecretKey(const CEd25519Seed& inSeed);
  ~CEd25519SecretKey();

  // A new key from getrandom; getrandom's failure (context: "no random bytes from the
  // kernel") when the kernel gives none.
  static CResult<std::unique_ptr<CEd25519SecretKey>> Generate();

  const CEd25519Seed& Seed() const { return m_Seed; }
  const CEd25519PublicKey& PublicKey() const { return m_PublicKey; }
  CEd25519Signature Sign(std::string_view inMessage) const;

 private:
  CEd25519Seed m_Seed;
  CEd25519PublicKey m_PublicKey;
};

// True when inSignature is inKey's signature of exactly inMessage.
bool CEd25519Verify(const CEd25519PublicKey& inKey, std::string_view inMessage,
                    const CEd25519Signature& inSignature);

}  // namespace veltomark_pkl
