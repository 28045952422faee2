/*
 * Reads a bundle's Info.plist, checks the bundle's files and signature against it and gathers the
 * findings in one PKLBundleVerification. The public functions lead to Verify and differ in where
 * Info.plist comes from and whether files are hashed. Verify reads a folder and a one-file bundle
 * through one TextReader, so the signature check need not know the form. Info.plist has to parse
 * before either check runs, since the digest list and the signer are both looked up in
 * result.info.
 */
#include "PKLPlatform/Bundle/PKLBundleVerification.h"

#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <memory>

#include "PKLPlatform/Bundle/PKLBundle.h"
#include "PKLPlatform/Bundle/PKLBundleFile.h"
#include "PKLPlatform/Bundle/PKLBundleLayout.h"
#include "PKLStandard/Linux/crypto/CKeyText.h"
#include "PKLStandard/Linux/io/CPath.h"

namespace veltomark_pkl {

namespace {

// A signature is one line of base64.
constexpr std::uint64_t kSignatureFileLimit = 1024;

std::string Trimmed(const std::string& inText) {
  std::size_t first = inText.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return inText.substr(first, inText.find_last_not_of(" \t\r\n") - first + 1);
}

// Reads the text at a path relative to the bundle (Contents/Info.plist), in its form.
using TextReader =
    std::function<CResult<std::string>(const std::string& inName, std::uint64_t inLimit)>;

// Any failure but ENOENT counts as there, so a signature that cannot be read is reported and not
// taken for an unsigned bundle.
bool IsThere(const CResult<std::string>& inText) {
  return inText || inText.failure().error != ENOENT;
}

void CheckSignature(const TextReader& inRead, const std::string& inInfoPlist,
                    PKLBundleVerification& ioResult) {
  CResult<std::string> signatureText = inRead(PKLSignaturePathInBundle(), kSignatureFileLimit);
  const bool signatureThere = IsThere(signatureText);
  std::optional<std::string> signer = ioResult.info.stringForKey(PKLBundleLayout::kSignerKey);
  if (!signatureThere && !signer) return;
  // From here on the result is invalid until the last line of the function; each return in between
  // leaves it so and adds one problem.
  ioResult.signature = PKLBundleVerification::Signature::invalid;
  const std::string signaturePath = PKLSignaturePathInBundle();
  if (!signer) {
    ioResult.problems.push_back(signaturePath + ": a signature, but Info.plist names no signer");
    return;
  }
  // The key is stored before anything is verified, so a set signer only says who is named; a
  // caller needs signature to be valid as well.
  ioResult.signer = CParsePublicKeyLine(*signer);
  if (!ioResult.signer) {
    ioResult.problems.push_back(PKLInfoPlistPathInBundle() + ": " + PKLBundleLayout::kSignerKey +
                                " is not a public key");
    return;
  }
  if (!signatureText) {
    ioResult.problems.push_back(
        signaturePath + (signatureThere ? ": " + signatureText.failure().Line() : ": missing"));
    return;
  }
  // Only the signature text is trimmed, for a final newline; Info.plist goes in byte for byte,
  // since a single changed blank makes the signature fail.
  std::optional<CEd25519Signature> signature = CParseSignatureText(Trimmed(*signatureText));
  if (!signature || !CEd25519Verify(*ioResult.signer, inInfoPlist, *signature)) {
    ioResult.problems.push_back(signaturePath + ": does not match Info.plist and its signer");
    return;
  }
  ioResult.signature = PKLBundleVerification::Signature::valid;
}

// The bundle's files against the digests result.info records, but those in inLeftOut.
void CheckFiles(const std::string& inBundle, const PKLBundle* inOneFile,
                const std::set<std::string>& inLeftOut, const PKLRangeDigests* inKnown,
                PKLBundleVerification& ioResult) {
  std::optional<std::string> listed = ioResult.info.stringForKey(PKLBundleLayout::kFileDigestsKey);
  if (!listed) {
    ioResult.problems.push_back(PKLInfoPlistPathInBundle() + ": no digests recorded");
  } else if (!(ioResult.digests = PKLParseDigestList(*listed))) {
    ioResult.problems.push_back(PKLInfoPlistPathInBundle() + ": " +
                                PKLBundleLayout::kFileDigestsKey + " is not a digest list");
  } else {
    // Says only that the list parsed; files that do not match show up in problems. The list stays
    // in result.digests for a caller that checks the left-out files itself.
    ioResult.hasDigests = true;
    for (std::string& problem :
         inOneFile ? PKLCheckOneFileDigests(*inOneFile, *ioResult.digests, inLeftOut, inKnown)
                   : PKLCheckBundleDigests(inBundle, *ioResult.digests, inLeftOut))
      ioResult.problems.push_back(std::move(problem));
  }
}

// Checks inBundle (at inPath; either form): Info.plist from inInfoPlist when given
// (else read here), with inFiles every recorded file but those in inLeftOut (the ranges
// inKnown holds taken as hashed), and the signature.
PKLBundleVerification Verify(const PKLBundle* inBundle, const std::string& inPath,
                             const std::optional<std::string>* inInfoPlist,
                             const std::set<std::string>& inLeftOut, bool inFiles,
                             const PKLRangeDigests* inKnown = nullptr) {
  PKLBundleVerification result;
  const bool oneFile = inBundle && inBundle->isOneFile();
  // Without an index there are no members to read, so this return comes before the reader below
  // can call memberText.
  if (oneFile && !inBundle->oneFileIndex()) {
    result.problems.push_back(inBundle->infoFailure().Line());
    result.damaged = true;
    return result;
  }
  const TextReader read = [&](const std::string& inName,
                              std::uint64_t inLimit) -> CResult<std::string> {
    if (!oneFile) return PKLReadBundleText(PKLPathByAppendingComponent(inPath, inName), inLimit);
    CResult<std::string> text = inBundle->memberText(inName);
    if (text && text->size() > inLimit)
      return CFailure(CFailureKind::system, EFBIG, PKLPathByAppendingComponent(inPath, inName),
                      "larger than " + std::to_string(inLimit) + " bytes");
    return text;
  };
  std::string reason;
  std::optional<std::string> infoPlist;
  bool infoThere = true;
  // A null pointer means read it here; a pointer to an empty optional means the opened bundle
  // holds no text, and the branch below finds out why.
  if (!inInfoPlist) {
    CResult<std::string> text = read(PKLInfoPlistPathInBundle(), PKLBundleLayout::kTextFileLimit);
    infoThere = IsThere(text);
    if (text)
      infoPlist = std::move(*text);
    else
      reason = text.failure().Line();
  } else if (!(infoPlist = *inInfoPlist)) {
    // Only PKLVerifyOpenedBundle passes inInfoPlist, and it passes its bundle too, so inBundle is
    // not null here.
    reason = inBundle->infoFailure().IsSet() ? inBundle->infoFailure().Line() : "not read";
    infoThere = inBundle->infoState() != PKLBundle::InfoState::absent;
  }
  std::optional<PKLPropertyList> plist;
  // An opened bundle's model was parsed from those very bytes.
  if (infoPlist && inInfoPlist) {
    plist = inBundle->infoDictionary();
  } else if (infoPlist) {
    CResult<PKLPropertyList> parsed = PKLPropertyList::parse(*infoPlist);
    if (parsed)
      plist = std::move(*parsed);
    else
      reason = parsed.failure().Line();
  }
  if (!plist) {
    // readable stays false. A folder with neither Info.plist nor a signature gets this problem but
    // is not damaged.
    result.problems.push_back(PKLInfoPlistPathInBundle() + ": " + reason);
    // Whether it was signed cannot be told of an Info.plist that is there but does not
    // read, of a one-file bundle's (always there), or beside a signature.
    result.damaged =
        infoThere || oneFile || IsThere(read(PKLSignaturePathInBundle(), kSignatureFileLimit));
    return result;
  }
  result.readable = true;
  // Both checks look up their keys here, so it is filled first. plist is only set when infoPlist
  // is, so the dereference for the signature holds.
  result.info = std::move(*plist);
  if (inFiles) CheckFiles(inPath, oneFile ? inBundle : nullptr, inLeftOut, inKnown, result);
  CheckSignature(read, *infoPlist, result);
  return result;
}

// The bundle at inBundle, checked with or without its files.
PKLBundleVerification VerifyAt(const std::string& inBundle, bool inFiles,
                               const PKLRangeDigests* inKnown = nullptr) {
  std::unique_ptr<PKLBundle> bundle = PKLBundle::bundleWithPath(inBundle);
  struct stat info;
  // Only a regular file stops here. A folder or a missing path for which no bundle came back goes
  // on to Verify with a null bundle and is read as a folder.
  if (!bundle && stat(inBundle.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    // Bytes after a one-file bundle's trailer, or no bundle at all.
    PKLBundleVerification result;
    result.problems.push_back(inBundle + ": no one-file trailer at the end of the file");
    result.damaged = true;
    return result;
  }
  return Verify(bundle.get(), inBundle, nullptr, {}, inFiles, inKnown);
}

}  // namespace

PKLBundleVerification PKLVerifyBundle(const std::string& inBundle, const PKLRangeDigests* inKnown) {
  return VerifyAt(inBundle, true, inKnown);
}

PKLBundleVerification PKLVerifyOpenedBundle(const PKLBundle& inBundle,
                                            const std::set<std::string>& inLeftOut) {
  // The address is not null even when the optional is empty, so Verify does not read Info.plist a
  // second time.
  return Verify(&inBundle, inBundle.bundlePath(), &inBundle.infoPlistText(), inLeftOut, true);
}

PKLBundleVerification PKLVerifyBundleSignature(const std::string& inBundle) {
  // whole() is false here even when the signature is valid, as no digests are looked at; ask
  // signature instead.
  return VerifyAt(inBundle, false);
}

}  // namespace veltomark_pkl
