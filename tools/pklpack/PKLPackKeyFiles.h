// The key files of pklpack: a secret key file (mode 0600, "ed25519-secret <base64>")
// and its public key file KEYFILE.pub, one line in the form a trusted-keys file
// takes (pklpack keygen, in PKLPackCommands.h, makes both). Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "PKLStandard/Linux/crypto/CEd25519.h"

namespace veltomark_pkl {

// The secret key of a key file that no one but its owner may read; null, with a
// message, otherwise.
std::unique_ptr<CEd25519SecretKey> ReadPKLPackSecretKey(const std::string& inKeyFile,
                                                        std::string& outError);

// The one public key of a public key file (comment lines allowed); nothing, with a
// message, otherwise.
std::optional<CEd25519PublicKey> ReadPKLPackPublicKey(const std::string& inPath,
                                                      std::string& outError);

}  // namespace veltomark_pkl
