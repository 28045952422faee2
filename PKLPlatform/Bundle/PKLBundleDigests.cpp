/*
 * Turns a bundle, kept as a folder or as one file, into a map from relative path to what was found
 * there, then either writes that map out as a digest list or compares it with a recorded one. The
 * folder form fills the map in Walk, the one-file form from the byte ranges of its index, and both
 * checks end in Compare, so a difference is worded alike in either form. A read failure is stored
 * at its path beside the values, which lets a check carry on past it, while computing a list stops
 * at the first. The maps keep paths in the order that the parser demands of a list.
 */
#include "PKLPlatform/Bundle/PKLBundleDigests.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "PKLPlatform/Bundle/PKLBundle.h"
#include "PKLPlatform/Bundle/PKLBundleLayout.h"
#include "PKLPlatform/Bundle/PKLOneFileIndex.h"
#include "PKLStandard/Linux/crypto/CFileDigest.h"
#include "PKLStandard/Linux/io/CFileRange.h"
#include "PKLStandard/Linux/io/CFolderEntries.h"
#include "PKLStandard/Linux/io/CPath.h"
#include "PKLStandard/Linux/io/CUniqueFd.h"

namespace veltomark_pkl {

namespace {

// The prefix is part of the compared value, so a file and a link never match even when their hex
// is the same.
constexpr std::string_view kFilePrefix = "sha256:";
constexpr std::string_view kLinkPrefix = "link:";
// Found for a regular file the caller checks itself: it matches any recorded file digest.
constexpr std::string_view kLeftOut = "left out";

// The name of the launcher in Contents/MacOS, and of the opener beside Contents.
std::string LauncherName(const PKLBundle& inBundle) {
  // A missing, empty or non-plain name falls back to the bundle folder's own: "/opt/Tool.app"
  // gives "Tool". For a path without a slash, npos + 1 wraps to 0 and the whole path is used.
  std::string executable =
      inBundle.objectForInfoDictionaryKey(PKLBundleLayout::kExecutableKey).value_or("");
  if (PKLBundleLayout::isPlainFileName(executable)) return executable;
  const std::string& path = inBundle.bundlePath();
  return PKLBundleLayout::nameWithoutExtension(path.substr(path.rfind('/') + 1));
}

// Info.plist holds the list, so recording its own digest there would change the very file being
// digested, and the signature is made over Info.plist. The whole path is compared, so a file named
// Info.plist in another folder is still covered.
bool IsExcluded(const std::string& inPath) {
  return inPath == PKLInfoPlistPathInBundle() || inPath == PKLSignaturePathInBundle();
}

// What the walk found at one path: a digest value, or why there is none (no context).
struct Found {
  std::string value;
  CFailure problem;
};

// The context stays empty because Compare puts the path in front itself and
// PKLComputeBundleDigests fills in the full one.
CFailure Problem(int inError, std::string inDetail = "") {
  return CFailure(CFailureKind::system, inError, "", std::move(inDetail));
}

// Walks the folder open on inFd (never following a link, never leaving the file
// system of the bundle), adding every file and link below it.
void Walk(int inFd, dev_t inDevice, const std::string& inPrefix,
          const std::set<std::string>& inLeftOut, std::map<std::string, Found>& outFound) {
  std::optional<std::vector<CFolderEntry>> entries = ReadFolderEntries(inFd);
  if (!entries) {
    // The bundle folder itself has an empty prefix and is reported as ".".
    outFound[inPrefix.empty() ? "." : inPrefix].problem = Problem(errno);
    return;
  }
  for (const CFolderEntry& entry : *entries) {
    const std::string& name = entry.name;
    const std::string path = PKLPathByAppendingComponent(inPrefix, name);
    if (IsExcluded(path)) continue;
    // The entry exists from here on, so each branch below must fill it or erase it. A map does not
    // move its nodes, so the reference outlives later insertions, but not the erase in the folder
    // branch.
    Found& found = outFound[path];
    struct stat info;
    if (fstatat(inFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      found.problem = Problem(errno);
    } else if (S_ISLNK(info.st_mode)) {
      // One byte more than the reported size, because readlinkat cuts a long target without an
      // error. For a 10-byte target the buffer holds 11: a result of 10 is complete, while 11
      // means the link grew after the stat and is refused.
      std::string target(static_cast<std::size_t>(info.st_size) + 1, '\0');
      ssize_t length = readlinkat(inFd, name.c_str(), target.data(), target.size());
      if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
        found.problem = length < 0 ? Problem(errno) : Problem(0, "link changed while read");
      } else {
        target.resize(static_cast<std::size_t>(length));
        // The text of the target is hashed; what the link points to is not opened.
        found.value = std::string(kLinkPrefix) + CSha256Hex(CSha256::Of(target));
      }
    } else if (S_ISREG(info.st_mode) && inLeftOut.count(path)) {
      // Leaving out applies to regular files only. A link found at such a path goes through the
      // branch above and is compared as a link.
      found.value = kLeftOut;
    } else if (S_ISREG(info.st_mode)) {
      // The path may have changed since the stat: O_NOFOLLOW makes a link put there fail, and
      // O_NONBLOCK keeps a fifo from holding up the open.
      CUniqueFd fd(openat(inFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      if (!fd.IsValid()) {
        found.problem = Problem(errno);
      } else if (CResult<CSha256Digest> digest = CSha256OfDescriptor(fd.Get())) {
        found.value = std::string(kFilePrefix) + CSha256Hex(*digest);
      } else {
        found.problem = digest.failure();
      }
    } else if (S_ISDIR(info.st_mode) && info.st_dev == inDevice) {
      // Folders are not listed themselves, only what lies below them. The reference found dangles
      // after this, which is why a failed open goes through outFound[path] instead.
      outFound.erase(path);
      CUniqueFd sub(openat(inFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub.IsValid())
        outFound[path].problem = Problem(errno);
      else
        Walk(sub.Get(), inDevice, path, inLeftOut, outFound);
    } else {
      found.problem =
          Problem(0, S_ISDIR(info.st_mode) ? "another file system" : "not a file, link or folder");
    }
  }
}

std::optional<CFailure> WalkBundle(const std::string& inBundle,
                                   const std::set<std::string>& inLeftOut,
                                   std::map<std::string, Found>& outFound) {
  // Unlike the folders below it, the bundle path itself may be a link. The device is taken from
  // the opened folder, so it is the one the walk really starts on.
  CUniqueFd root(open(inBundle.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat info;
  if (!root.IsValid() || fstat(root.Get(), &info) != 0)
    return CFailure(CFailureKind::system, errno, inBundle);
  Walk(root.Get(), info.st_dev, "", inLeftOut, outFound);
  return std::nullopt;
}

bool IsPlainRelativePath(std::string_view inPath) {
  if (inPath.empty() || inPath.front() == '/' || inPath.back() == '/') return false;
  // For "a/b" the parts are "a" (0 to 1) and "b" (2 to 3), then at becomes 4 and the loop ends.
  // "a//b" fails on its empty middle part.
  for (std::size_t at = 0; at <= inPath.size();) {
    std::size_t end = std::min(inPath.find('/', at), inPath.size());
    std::string_view part = inPath.substr(at, end - at);
    if (part.empty() || part == "." || part == "..") return false;
    at = end + 1;
  }
  // A newline would split the path's line in the list, and a null byte would end the path early in
  // a system call. The explicit length 2 keeps that null byte in the search set.
  return inPath.find_first_of(std::string_view("\n\0", 2)) == std::string_view::npos;
}

// The marker kLeftOut has neither prefix, so a parsed list cannot contain it.
bool IsValue(std::string_view inValue) {
  for (std::string_view prefix : {kFilePrefix, kLinkPrefix}) {
    if (inValue.substr(0, prefix.size()) == prefix)
      return CSha256FromHex(inValue.substr(prefix.size())).has_value();
  }
  return false;
}

// Whether inFound, found at inPath where inRecorded lists a link, is the opener as a
// copy: at the top of the bundle, recorded as a link to Contents/MacOS/<executable>,
// and now a regular file with exactly the content recorded for that executable (what
// a plain zip or a FAT file system leaves of the link).
bool IsOpenerCopy(const std::string& inPath, const std::string& inRecordedValue,
                  const std::string& inFoundValue,
                  const std::map<std::string, std::string>& inRecorded) {
  if (inPath.find('/') != std::string::npos || inRecordedValue.rfind(kLinkPrefix, 0) != 0 ||
      (inFoundValue.rfind(kFilePrefix, 0) != 0 && inFoundValue != kLeftOut))
    return false;
  const std::string linkHex = inRecordedValue.substr(kLinkPrefix.size());
  // An empty executable name yields "Contents/MacOS/" with its final slash, the common prefix of
  // the paths tried below. The map is sorted, so these are adjacent and the loop can stop at the
  // first path without it.
  const std::string macOS = PKLBundleLayout::openerTarget("");
  for (auto it = inRecorded.lower_bound(macOS); it != inRecorded.end(); ++it) {
    const std::string& target = it->first;
    if (target.rfind(macOS, 0) != 0) break;
    // The list holds only the hash of the link's target, so the target is found by hashing each
    // candidate path: a link to Contents/MacOS/Tool is recognised when the hash of that text
    // equals linkHex.
    if (PKLBundleLayout::isPlainFileName(target.substr(macOS.size())) &&
        CSha256Hex(CSha256::Of(target)) == linkHex)
      return it->second == inFoundValue || inFoundValue == kLeftOut;
  }
  return false;
}

// What differs between inFound and the recorded list, one line per problem in path
// order; the recorded inUnsought is not looked for.
std::vector<std::string> Compare(const std::map<std::string, Found>& found,
                                 const PKLDigestList& inRecorded, const std::string& inUnsought) {
  std::vector<std::string> problems;
  std::map<std::string, std::string> recorded;
  for (const PKLDigestEntry& entry : inRecorded) recorded[entry.path] = entry.value;
  // Both loops below write here, so missing files are sorted in among the others instead of
  // following them.
  std::map<std::string, std::string> lines;  // by path
  for (const auto& [path, item] : found) {
    auto it = recorded.find(path);
    // A read problem comes first, since such an item has no value to compare. A left-out file
    // passes only where a file digest is recorded, or where it stands in for the opener link.
    if (item.problem.IsSet())
      lines[path] = path + ": " + item.problem.Reason();
    else if (it == recorded.end())
      lines[path] = path + ": not in the digest list";
    else if (it->second != item.value &&
             !(item.value == kLeftOut && it->second.rfind(kFilePrefix, 0) == 0) &&
             !IsOpenerCopy(path, it->second, item.value, recorded))
      lines[path] = path + ": altered";
  }
  // A file that could not be read is present in found, so it is not reported as missing too.
  for (const auto& [path, value] : recorded) {
    if (!found.count(path) && path != inUnsought) lines[path] = path + ": missing";
  }
  for (auto& [path, line] : lines) problems.push_back(std::move(line));
  return problems;
}

}  // namespace

// With an empty root the layout gives the path relative to the bundle folder, the form in which
// the walk and the list name files.
std::string PKLInfoPlistPathInBundle() {
  return PKLBundleLayout("").infoPlist();
}

std::string PKLSignaturePathInBundle() {
  return PKLBundleLayout("").signature();
}

CResult<PKLDigestList> PKLComputeBundleDigests(const std::string& inBundle) {
  std::map<std::string, Found> found;
  if (std::optional<CFailure> failure = WalkBundle(inBundle, {}, found)) return *failure;
  PKLDigestList list;
  for (const auto& [path, item] : found) {
    if (item.problem.IsSet()) {
      // Copied because the map's items are const here, and the walk left the context empty.
      CFailure failure = item.problem;
      failure.context = inBundle + "/" + path;
      return failure;
    }
    // Refused here, since PKLParseDigestList would reject a list with such a path, for instance
    // one with a newline in its name.
    if (!IsPlainRelativePath(path))
      return CFailure(CFailureKind::system, 0, inBundle + "/" + path,
                      "a name a digest list cannot hold");
    list.push_back({path, item.value});
  }
  return list;
}

std::string PKLDigestListText(const PKLDigestList& inList) {
  std::string text;
  // The value goes first because it contains no space, so the path after the first space may
  // contain some.
  for (const PKLDigestEntry& entry : inList) text += entry.value + " " + entry.path + "\n";
  return text;
}

std::optional<PKLDigestList> PKLParseDigestList(const std::string& inText) {
  PKLDigestList list;
  std::string_view rest = inText;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    // The last line may lack its newline. An empty text skips the loop and gives an empty list,
    // not a failure.
    if (end == std::string_view::npos) end = rest.size();
    std::string_view line = rest.substr(0, end);
    rest = end < rest.size() ? rest.substr(end + 1) : std::string_view();
    std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    std::string_view value = line.substr(0, space), path = line.substr(space + 1);
    if (!IsValue(value) || !IsPlainRelativePath(path)) return std::nullopt;
    // Strictly ascending order rules out duplicates as well as unsorted lines.
    if (!list.empty() && !(list.back().path < path)) return std::nullopt;
    list.push_back({std::string(path), std::string(value)});
  }
  return list;
}

std::vector<std::string> PKLCheckBundleDigests(const std::string& inBundle,
                                               const PKLDigestList& inRecorded,
                                               const std::set<std::string>& inLeftOut) {
  std::map<std::string, Found> found;
  // If the bundle folder cannot be opened, that one line is the result; comparing an empty map
  // would report each recorded file as missing.
  if (std::optional<CFailure> failure = WalkBundle(inBundle, inLeftOut, found))
    return {failure->Line()};
  return Compare(found, inRecorded, {});
}

std::map<std::string, PKLByteRange> PKLOneFileDigestRanges(const PKLOneFileIndex& inIndex,
                                                           const std::string& inExecutable) {
  std::map<std::string, PKLByteRange> ranges;
  for (const auto& [name, member] : inIndex.members()) {
    if (!member.folder && !IsExcluded(name)) ranges[name] = {member.offset, member.length};
  }
  // Set after the loop, so it replaces a member of the same name. The range starts at 0, so the
  // tar's offset is also its length: a tar at 8192 gives {0, 8192}.
  ranges[PKLBundleLayout::openerTarget(inExecutable)] = {0, inIndex.trailer().tarOffset};
  return ranges;
}

std::vector<std::string> PKLCheckOneFileDigests(const PKLBundle& inBundle,
                                                const PKLDigestList& inRecorded,
                                                const std::set<std::string>& inLeftOut,
                                                const PKLRangeDigests* inKnown) {
  const PKLOneFileIndex* index = inBundle.oneFileIndex();
  if (!index) return {inBundle.infoFailure().Line()};
  const std::string executable = LauncherName(inBundle);
  const std::map<std::string, PKLByteRange> ranges = PKLOneFileDigestRanges(*index, executable);
  std::map<std::string, Found> found;
  for (const auto& [name, range] : ranges) {
    Found& item = found[name];
    // Tested before the known digests and before any read, so a left-out path costs no I/O.
    if (inLeftOut.count(name)) {
      item.value = kLeftOut;
      continue;
    }
    if (inKnown) {
      // The lookup needs the exact offset and length; a known range that merely contains this one
      // does not help.
      auto known = inKnown->find(range);
      if (known != inKnown->end()) {
        item.value = std::string(kFilePrefix) + CSha256Hex(known->second);
        continue;
      }
    }
    CResult<PKLBundleFileRange> bytes = inBundle.openOneFileBytes(range.first, range.second);
    if (!bytes) {
      item.problem = bytes.failure();
      continue;
    }
    CResult<CSha256Digest> digest =
        CSha256OfSource(CFileRange(bytes->fd.Get(), bytes->offset, bytes->length));
    if (digest)
      item.value = std::string(kFilePrefix) + CSha256Hex(*digest);
    else
      item.problem = digest.failure();
  }
  std::vector<std::string> problems =
      Compare(found, inRecorded, PKLBundleLayout("").opener(executable));
  // The bytes of the tar that are no member's data follow from the members' names and
  // sizes only when the tar is as the writer makes it.
  if (!index->notAsWritten().empty())
    problems.push_back("the one-file tar is not as pklpack writes it: " + index->notAsWritten());
  return problems;
}

std::set<std::string> PKLLauncherFiles(const PKLBundle& inBundle) {
  const std::string name = LauncherName(inBundle);
  return {PKLBundleLayout::openerTarget(name), PKLBundleLayout("").opener(name)};
}

std::optional<CSha256Digest> PKLRecordedFileDigest(const PKLDigestList& inList,
                                                   const std::string& inPath) {
  for (const PKLDigestEntry& entry : inList) {
    // A link entry gives nothing, because its hex is the hash of the target's text and not of any
    // file content.
    if (entry.path == inPath && entry.value.rfind(kFilePrefix, 0) == 0)
      return CSha256FromHex(std::string_view(entry.value).substr(kFilePrefix.size()));
  }
  return std::nullopt;
}

}  // namespace veltomark_pkl
