// The key files of pklpack: a secret key file (mode 0600, "ed25519-secret <base64>")
// and its public key file KEYFILE.pub, one line in the form a trusted-keys file
// takes (pklpack keygen, in PKLPackCommands.h, makes both). Main thread only.
#pragma once

#include <memory>
#include <string>

#include "PKLStandard/Common/CResult.h"
#include "PKLStandard/Linux/crypto/CEd25519.h"

namespace veltomark_pkl {

// The secret key of a key file that no one but its owner may read; else the failure
// (context: the key file): it cannot be read (errno), or it is not a regular file, others
// may read it or it holds no secret key (badInput).
CResult<std::unique_ptr<CEd25519SecretKey>> ReadPKLPackSecretKey(const std::string& inKeyFile);

// The one public key of a public key file (comment lines allowed); else the failure
// (context: the file): it cannot be read (errno), or it holds not exactly one key and
// nothing else (badInput).
CResult<CEd25519PublicKey> ReadPKLPackPublicKey(const std::string& inPath);

}  // namespace veltomark_pkl
