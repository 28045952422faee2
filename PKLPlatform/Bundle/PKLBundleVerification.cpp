#include "PKLPlatform/Bundle/PKLBundleVerification.h"

#include <cerrno>

#include "PKLPlatform/Bundle/PKLBundleFile.h"
#include "PKLPlatform/Bundle/PKLBundleLayout.h"
#include "PKLStandard/Linux/crypto/CKeyText.h"

namespace veltomark_pkl {

namespace {

// A signature is one line of base64.
constexpr std::uint64_t kSignatureFileLimit = 1024;

std::string Trimmed(const std::string& inText) {
  std::size_t first = inText.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return inText.substr(first, inText.find_last_not_of(" \t\r\n") - first + 1);
}

void CheckSignature(const PKLBundleLayout& inLayout, const std::string& inInfoPlist,
                    PKLBundleVerification& ioResult) {
  std::string reason;
  std::optional<std::string> signatureText =
      PKLReadBundleText(inLayout.signature(), kSignatureFileLimit, reason);
  const bool signatureThere = signatureText || errno != ENOENT;
  std::optional<std::string> signer = ioResult.info.stringForKey(PKLBundleLayout::kSignerKey);
  if (!signatureThere && !signer) return;
  ioResult.signature = PKLBundleVerification::Signature::invalid;
  const std::string signaturePath = PKLSignaturePathInBundle();
  if (!signer) {
    ioResult.problems.push_back(signaturePath + ": a signature, but Info.plist names no signer");
    return;
  }
  ioResult.signer = CParsePublicKeyLine(*signer);
  if (!ioResult.signer) {
    ioResult.problems.push_back(PKLInfoPlistPathInBundle() + ": " + PKLBundleLayout::kSignerKey +
                                " is not a public key");
    return;
  }
  if (!signatureText) {
    ioResult.problems.push_back(signaturePath + (signatureThere ? ": " + reason : ": missing"));
    return;
  }
  std::optional<CEd25519Signature> signature = CParseSignatureText(Trimmed(*signatureText));
  if (!signature || !CEd25519Verify(*ioResult.signer, inInfoPlist, *signature)) {
    ioResult.problems.push_back(signaturePath + ": does not match Info.plist and its signer");
    return;
  }
  ioResult.signature = PKLBundleVerification::Signature::valid;
}

}  // namespace

PKLBundleVerification PKLVerifyBundle(const std::string& inBundle) {
  PKLBundleVerification result;
  const PKLBundleLayout layout(inBundle);
  std::string reason;
  std::optional<std::string> infoPlist =
      PKLReadBundleText(layout.infoPlist(), PKLBundleLayout::kTextFileLimit, reason);
  std::optional<PKLPropertyList> info;
  if (infoPlist) info = PKLPropertyList::parse(*infoPlist, reason);
  if (!info) {
    result.problems.push_back(PKLInfoPlistPathInBundle() + ": " + reason);
    return result;
  }
  result.readable = true;
  result.info = std::move(*info);
  std::optional<std::string> listed = result.info.stringForKey(PKLBundleLayout::kFileDigestsKey);
  if (!listed) {
    result.problems.push_back(PKLInfoPlistPathInBundle() + ": no digests recorded");
  } else if (!(result.digests = PKLParseDigestList(*listed))) {
    result.problems.push_back(PKLInfoPlistPathInBundle() + ": " + PKLBundleLayout::kFileDigestsKey +
                              " is not a digest list");
  } else {
    result.hasDigests = true;
    for (std::string& problem : PKLCheckBundleDigests(inBundle, *result.digests))
      result.problems.push_back(std::move(problem));
  }
  CheckSignature(layout, *infoPlist, result);
  return result;
}

}  // namespace veltomark_pkl
