// pklpack verify: a bundle checked against its own digests and signature.
#include <unistd.h>

#include "PKLPlatform/Bundle/PKLBundleVerification.h"
#include "PKLStandard/Common/CShownText.h"
#include "PKLStandard/Linux/crypto/CKeyText.h"
#include "tools/pklpack/PKLPackCommands.h"
#include "tools/pklpack/PKLPackKeyFiles.h"

namespace veltomark_pkl {

using Option = PKLPackOptionName;

// Problems found in the bundle are a result, not a failure: they are printed one per line and give
// status 1, which main passes on without a line on stderr. A CFailure comes back only when the key
// file cannot be read.
CResult<int> PKLPackVerify(const PKLPackArguments& inArguments, std::ostream& outText) {
  const std::string& bundle = inArguments.operands.at(0);
  const std::optional<std::string> keyFile = inArguments.value(Option::kKey);
  std::optional<CEd25519PublicKey> key;
  // Read first, so that a bad key file ends the command before the bundle is checked. Without a
  // key, a missing signature adds no problem below.
  if (keyFile) {
    CResult<CEd25519PublicKey> read = ReadPKLPackPublicKey(*keyFile);
    if (!read) return read.failure();
    key = *read;
  }
  PKLBundleVerification verification = PKLVerifyBundle(bundle);
  std::vector<std::string> problems = verification.problems;
  // A bundle that cannot be read whole may have been signed: its problems say why.
  if (key && verification.signature == PKLBundleVerification::Signature::none &&
      !verification.damaged)
    problems.push_back("not signed");
  else if (key && verification.signer && *verification.signer != *key)
    problems.push_back("signed by another key (" + CPublicKeyFingerprint(*verification.signer) +
                       ")");
  if (problems.empty()) {
    outText << "ok\n";
    return 0;
  }
  // Asks about standard output, where main points outText; with another stream the answer would
  // not fit.
  const bool terminal = isatty(STDOUT_FILENO) == 1;
  for (const std::string& problem : problems) outText << CShownText(problem, terminal) << '\n';
  return 1;
}

}  // namespace veltomark_pkl
