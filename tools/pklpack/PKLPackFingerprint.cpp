// pklpack fingerprint: the short name of a key, to match against what info, verify and
// the launcher's refusals show.
#include <cerrno>
#include <cstring>

#include "PKLPlatform/Bundle/PKLBundle.h"
#include "PKLPlatform/Bundle/PKLBundleVerification.h"
#include "PKLStandard/Linux/crypto/CKeyText.h"
#include "PKLStandard/Linux/io/CReadWholeFile.h"
#include "tools/pklpack/PKLPackCommands.h"
#include "tools/pklpack/PKLPackFailure.h"
#include "tools/pklpack/PKLPackKeyFiles.h"

namespace veltomark_pkl {

namespace {

// The fingerprint of the key whose signature of inBundle's Info.plist verifies.
std::optional<PKLPackFailure> PrintSigner(const std::string& inBundle, std::ostream& outText) {
  PKLBundleVerification verification = PKLVerifyBundleSignature(inBundle);
  using Signature = PKLBundleVerification::Signature;
  if (verification.signature == Signature::valid) {
    outText << CPublicKeyFingerprint(*verification.signer) << '\n';
    return std::nullopt;
  }
  if (verification.signature == Signature::none && verification.readable)
    return PKLPackBadInput(inBundle, "not signed");
  return PKLPackBadInput(
      inBundle, "the signature does not verify" +
                    (verification.problems.empty() ? "" : ": " + verification.problems.front()));
}

}  // namespace

std::optional<PKLPackFailure> PKLPackFingerprint(const PKLPackArguments& inArguments,
                                                 std::ostream& outText) {
  const std::string& path = inArguments.operands.at(0);
  if (PKLBundle::bundleWithPath(path)) return PrintSigner(path, outText);
  std::optional<std::string> text = ReadWholeFile(path);
  if (!text) return CFailure(CFailureKind::system, errno, path);
  // A public key file or a trusted-keys file: each key's, in the file's order; a secret
  // key file: its public key's.
  CTrustedKeyList list = CParseTrustedKeys(*text);
  std::unique_ptr<CEd25519SecretKey> secret = CParseSecretKeyText(*text);
  explicit_bzero(text->data(), text->size());
  if (secret) list = {{secret->PublicKey()}, {}};
  if (list.keys.empty() || !list.malformedLines.empty())
    return PKLPackBadInput(path, "neither a key file nor a bundle");
  for (const CEd25519PublicKey& key : list.keys) outText << CPublicKeyFingerprint(key) << '\n';
  return std::nullopt;
}

}  // namespace veltomark_pkl
