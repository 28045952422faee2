// The digests of a bundle's files as Info.plist records them: the key
// PKLBundleLayout::kFileDigestsKey holds one line per file, "sha256:<hex> <path>" (a symbolic link:
// "link:<hex of the SHA-256 of its target> <path>"), sorted by path, for every file of the bundle
// folder except Info.plist itself and the signature beside it. Paths are relative to
// the bundle folder. Any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "PKLStandard/Common/CResult.h"
#include "PKLStandard/Linux/crypto/CSha256.h"

namespace veltomark_pkl {

class PKLBundle;
class PKLOneFileIndex;

struct PKLDigestEntry {
  std::string path;
  std::string value;  // "sha256:<hex>" or "link:<hex>"
  bool operator==(const PKLDigestEntry&) const = default;
};
using PKLDigestList = std::vector<PKLDigestEntry>;  // sorted by path, each path once

// The digest list of the bundle folder as it is now; the failure (context: the path)
// when a file cannot be read, or something other than a folder, file or link is found.
CResult<PKLDigestList> PKLComputeBundleDigests(const std::string& inBundle);

std::string PKLDigestListText(const PKLDigestList& inList);
// The list of a PKLFileDigests value; nothing when a line is malformed, a path is not
// a plain relative path (no "..", ".", empty or absolute), or the lines are not sorted
// with each path once.
std::optional<PKLDigestList> PKLParseDigestList(const std::string& inText);

// What differs between the recorded list and the folder, one line per problem, in
// path order: "<path>: altered", "<path>: missing", "<path>: not in the digest list",
// "<path>: <why it cannot be read>". Empty when the folder is whole. The opener at the
// top, recorded as a link to Contents/MacOS/<executable>, is also whole as a regular
// file with exactly that executable's recorded content. A regular file in inLeftOut
// is not read: the caller checks it, from the bytes it uses.
std::vector<std::string> PKLCheckBundleDigests(const std::string& inBundle,
                                               const PKLDigestList& inRecorded,
                                               const std::set<std::string>& inLeftOut = {});

// A byte range of a file: its offset and length.
using PKLByteRange = std::pair<std::uint64_t, std::uint64_t>;
// The SHA-256 of byte ranges of a one-file bundle that a caller has already computed from
// the file as it is: the check takes these instead of reading those bytes again.
using PKLRangeDigests = std::map<PKLByteRange, CSha256Digest>;

// The byte ranges of a one-file bundle that its digests cover, by the path each stands
// for: every regular member but Info.plist and its signature, and the launcher's bytes
// (from the file's start to the tar) for Contents/MacOS/<inExecutable>.
std::map<std::string, PKLByteRange> PKLOneFileDigestRanges(const PKLOneFileIndex& inIndex,
                                                           const std::string& inExecutable);

// The same for a one-file bundle, from those byte ranges (the ranges inKnown holds are
// not read); the recorded opener beside Contents is not looked for (the one file is its
// own opener). A damaged trailer or tar is one problem.
std::vector<std::string> PKLCheckOneFileDigests(const PKLBundle& inBundle,
                                                const PKLDigestList& inRecorded,
                                                const std::set<std::string>& inLeftOut = {},
                                                const PKLRangeDigests* inKnown = nullptr);

// The launcher's files, relative to the bundle folder: Contents/MacOS/<executable> (in
// the one-file form, the launcher's bytes) and the opener beside Contents.
std::set<std::string> PKLLauncherFiles(const PKLBundle& inBundle);

// Info.plist and its signature, relative to the bundle folder: the files the list
// leaves out.
std::string PKLInfoPlistPathInBundle();
std::string PKLSignaturePathInBundle();

// What a bundle records for one of its files.
struct PKLRecordedDigest {
  bool listUnreadable = false;          // a digest list that does not read: damaged
  std::optional<CSha256Digest> digest;  // nothing when the file has none
};

// The recorded SHA-256 of the regular file at inPath (relative to the bundle), if any.
std::optional<CSha256Digest> PKLRecordedFileDigest(const PKLDigestList& inList,
                                                   const std::string& inPath);

}  // namespace veltomark_pkl
