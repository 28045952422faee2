// Whether a bundle is whole and who signed it: its Info.plist, read once, is checked
// against the signature beside it (Contents/Info.plist.sig, the base64 of an Ed25519
// signature of Info.plist's exact bytes by the key Info.plist names as its signer), and
// every file of the bundle against the digests Info.plist records: the files of a
// folder, or a one-file bundle's members and launcher bytes. Any thread.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "PKLPlatform/Bundle/PKLBundleDigests.h"
#include "PKLPlatform/Bundle/PKLPropertyList.h"
#include "PKLStandard/Linux/crypto/CEd25519.h"

namespace veltomark_pkl {

struct PKLBundleVerification {
  enum class Signature {
    none,     // no signature file, and Info.plist names no signer
    valid,    // the signer's signature of Info.plist as it is
    invalid,  // a signature that does not match, a signer without one, or the reverse
  };
  bool readable = false;  // Info.plist was read as a property list
  // The bundle is there but cannot be read whole, so whether it was signed cannot be
  // told: a one-file bundle's trailer or tar is damaged, or Info.plist is there (or a
  // signature is) but does not read.
  bool damaged = false;
  bool hasDigests = false;  // Info.plist records a digest list (and it reads)
  Signature signature = Signature::none;
  std::optional<CEd25519PublicKey> signer;  // the key Info.plist names, when it reads
  PKLPropertyList info;                     // Info.plist as checked
  std::optional<PKLDigestList> digests;
  // Every problem found, one line each: the digest problems, then the signature's.
  std::vector<std::string> problems;

  // Whole: digests recorded, all of them match, and no signature problem.
  bool whole() const { return readable && hasDigests && problems.empty(); }
};

// Checks the bundle at inBundle, in either form; a file without a one-file trailer at
// its very end (bytes appended after it, for one) is one problem. The byte ranges of a
// one-file bundle that inKnown holds are taken as hashed there (PKLCheckOneFileDigests).
PKLBundleVerification PKLVerifyBundle(const std::string& inBundle,
                                      const PKLRangeDigests* inKnown = nullptr);

class PKLBundle;

// The same for a bundle already opened, as a launch does: the signature is checked on
// the very bytes of Info.plist the model was parsed from (none, for a bundle whose model
// read no Contents/Info.plist: not readable), so every key the launch uses is one that
// was checked; the files named in inLeftOut (relative to the bundle) are not read, the
// caller checks them against result.digests from the bytes it uses.
PKLBundleVerification PKLVerifyOpenedBundle(const PKLBundle& inBundle,
                                            const std::set<std::string>& inLeftOut);

// Only Info.plist and its signature, for who signed the bundle: the files are not
// checked (hasDigests stays false, and problems names only the signature's).
PKLBundleVerification PKLVerifyBundleSignature(const std::string& inBundle);

}  // namespace veltomark_pkl
