// The handlers of pklpack's commands, one file each, run through the command table
// (PKLPackCommandTable.cpp). Each returns what stopped it (PKLPackFailure.h), which main
// alone tells, and writes nothing but its own output; a failed create or extract leaves
// nothing behind. Main thread only.
#pragma once

#include <ostream>
#include <string>

#include "tools/pklpack/PKLPackCommandTable.h"

namespace veltomark_pkl {

// create BUNDLE: builds the bundle beside its final place and renames it there at the
// end, as a folder or, with --one-file, as one executable file. An existing bundle is
// replaced only with --force. What the launcher would trip over is warned about on
// stderr, one line each; with --strict a warning fails the command and no bundle is
// made.
std::optional<PKLPackFailure> PKLPackCreate(const PKLPackArguments& inArguments,
                                            std::ostream& outText);

// convert SOURCE DEST: a folder bundle as the one-file bundle DEST, or a one-file bundle
// as the folder bundle DEST; DEST must not exist.
std::optional<PKLPackFailure> PKLPackConvert(const PKLPackArguments& inArguments,
                                             std::ostream& outText);

// info BUNDLE: "identifier: ...", "name: ...", "Exec: ...", "Param: ..." (a key with an
// empty value stands alone), for a signed bundle "signer: <fingerprint of its key>", then
// a line for each desktop key the bundle has, and what the payload's programs need
// where the bundle records it: "architecture: x86_64", "glibc: 2.34".
std::optional<PKLPackFailure> PKLPackInfo(const PKLPackArguments& inArguments,
                                          std::ostream& outText);

// list BUNDLE: one line per archive entry, Info.datx first, then Data.datx; a symbolic
// link shows " -> target", a hard link " link to path".
std::optional<PKLPackFailure> PKLPackList(const PKLPackArguments& inArguments,
                                          std::ostream& outText);

// extract BUNDLE DIR: unpacks both archives into the folder (made when missing).
// Refuses to replace anything already there; nothing is run.
std::optional<PKLPackFailure> PKLPackExtract(const PKLPackArguments& inArguments,
                                             std::ostream& outText);

// verify BUNDLE [--key PUBFILE]: checks every file of the bundle against the digests
// Info.plist records, that it holds no other file, and the signature when there is
// one; with --key, that it is signed by that key. Prints "ok", or one line per problem
// and ends with status 1; the failure when the check itself cannot be made.
CResult<int> PKLPackVerify(const PKLPackArguments& inArguments, std::ostream& outText);

// keygen KEYFILE: a new Ed25519 key pair, KEYFILE (0600) and KEYFILE.pub, each made
// only where nothing is; prints the public key line, then "# fingerprint: <fingerprint>"
// (a comment line of a trusted-keys file).
std::optional<PKLPackFailure> PKLPackKeygen(const PKLPackArguments& inArguments,
                                            std::ostream& outText);

// fingerprint KEYFILE|BUNDLE: the fingerprint ("SHA256:...") of each key of a public key
// file or a trusted-keys file, of a secret key file's public key, or of the key whose
// signature of the bundle's Info.plist verifies (an unsigned bundle, or one whose
// signature does not verify, fails).
std::optional<PKLPackFailure> PKLPackFingerprint(const PKLPackArguments& inArguments,
                                                 std::ostream& outText);
// desktop add BUNDLE: the bundle's menu entry, its icons and the link the entry starts
// (PKLMenuEntries.h has the places). An entry another bundle owns is replaced only with
// --force.
std::optional<PKLPackFailure> PKLPackDesktopAdd(const PKLPackArguments& inArguments,
                                                std::ostream& outText);

// After an update: the menu entry desktop add made for the bundle inBundle (named by
// inIdentifier), rewritten from the bundle now there as a second desktop add would;
// nothing when there is no such entry or it belongs to another bundle; the failure when it
// cannot be rewritten.
std::optional<CFailure> PKLPackDesktopRefresh(const std::string& inBundle,
                                              const std::string& inIdentifier);

// publish BUNDLE DIR --sign KEYFILE: the one-file form of the signed bundle as
// DIR/<name>-<release>.pkl, its block index beside it, and the feed (pkl-feed.txt, signed
// in pkl-feed.txt.sig) with this release added before the ones published already, whose
// files stay.
std::optional<PKLPackFailure> PKLPackPublish(const PKLPackArguments& inArguments,
                                             std::ostream& outText);

// update [--check] BUNDLE: the newest release of the bundle's feed in the bundle's place;
// 0 when done or up to date, 10 with --check when an update is there; the failure (status
// 1) with the installed bundle as it was.
CResult<int> PKLPackUpdate(const PKLPackArguments& inArguments, std::ostream& outText);

// desktop remove BUNDLE|IDENTIFIER: removes what desktop add wrote for it, and nothing else.
std::optional<PKLPackFailure> PKLPackDesktopRemove(const PKLPackArguments& inArguments,
                                                   std::ostream& outText);

// desktop list: one line per entry a bundle owns, "<identifier>  <bundle>", with
// "  (bundle gone)" when no bundle with that identifier is at that path any more.
std::optional<PKLPackFailure> PKLPackDesktopList(const PKLPackArguments& inArguments,
                                                 std::ostream& outText);

// cache list: one line per kept entry of this user's cache folder: its key, the bundle's
// identifier (or "-"), its name, its size in bytes and its last use (UTC).
std::optional<PKLPackFailure> PKLPackCacheList(const PKLPackArguments& inArguments,
                                               std::ostream& outText);

// cache clear [IDENTIFIER]: removes every kept entry, or those of the bundle IDENTIFIER,
// except those in use (each named on a line "in use, kept: <key>"); then "removed N".
std::optional<PKLPackFailure> PKLPackCacheClear(const PKLPackArguments& inArguments,
                                                std::ostream& outText);

}  // namespace veltomark_pkl
