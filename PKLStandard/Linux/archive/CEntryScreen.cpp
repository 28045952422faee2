/*
 * Decides from names, hard link targets and kinds whether an archive entry is unpacked, skipped or
 * refused. Names are cleaned first, then held against the limits and the top-level folder, and
 * last against two sets of what earlier entries made, folders and leaves. Only an entry that is to
 * be unpacked changes these sets, so one object has to see the entries in archive order.
 */
#include "PKLStandard/Linux/archive/CEntryScreen.h"

#include <archive_entry.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "PKLStandard/Linux/archive/CSecureWriter.h"

namespace veltomark_pkl {

namespace {

std::string_view TopOf(const std::string& inPath) {
  return std::string_view(inPath).substr(0, inPath.find('/'));
}

// The verdict already defaults to Refuse; the fresh decision also leaves name and target empty.
CEntryScreen::CDecision Refused(const char* inWhy) {
  CEntryScreen::CDecision decision;
  decision.why = inWhy;
  return decision;
}

}  // namespace

CEntryScreen::CEntryScreen(std::string inTopLevel) : m_TopLevel(std::move(inTopLevel)) {}

std::optional<std::string> CEntryScreen::RelativeName(const char* inName) {
  if (!inName || inName[0] == '\0' || inName[0] == '/') return std::nullopt;
  std::string out;
  const char* at = inName;
  while (*at) {
    const char* end = std::strchr(at, '/');
    size_t length = end ? static_cast<size_t>(end - at) : std::strlen(at);
    std::string_view part(at, length);
    if (part == "..") return std::nullopt;
    // Empty and "." components are dropped, so "./a//b/" becomes "a/b" and "./" becomes "".
    // Without one spelling per path the set lookups would miss.
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out.append(part);
    }
    at += length;
    if (*at == '/') ++at;
  }
  return out;
}

bool CEntryScreen::PassesThroughLeaf(const std::string& inPath) const {
  if (m_Leaves.empty()) return false;
  // Tries the proper prefixes from the longest down: for "a/b/c" first "a/b", then "a". The path
  // itself is not tested.
  for (size_t slash = inPath.rfind('/'); slash != std::string::npos && slash > 0;
       slash = inPath.rfind('/', slash - 1)) {
    std::string prefix = inPath.substr(0, slash);
    // Folders are closed under prefixes: below a known folder nothing is a leaf.
    if (m_Folders.count(prefix)) return false;
    if (m_Leaves.count(prefix)) return true;
  }
  return false;
}

void CEntryScreen::AddFolders(const std::string& inPath, bool inWithItself) {
  size_t end = inWithItself ? inPath.size() : inPath.rfind('/');
  while (end != std::string::npos && end > 0) {
    // A folder already known has all its parents in the set too, so the walk can stop there.
    if (!m_Folders.insert(inPath.substr(0, end)).second) return;
    end = inPath.rfind('/', end - 1);
  }
}

CEntryScreen::CDecision CEntryScreen::Screen(archive_entry* inEntry, const std::string& inLabel,
                                             CFailure& ioFailure) {
  const char* name = archive_entry_pathname(inEntry);
  CDecision decision =
      Screen(name, archive_entry_hardlink(inEntry), archive_entry_filetype(inEntry));
  if (decision.verdict == CVerdict::Refuse)
    ioFailure.Set(EBADMSG, inLabel,
                  std::string("entry refused, ") + decision.why + ": " + (name ? name : ""));
  return decision;
}

CEntryScreen::CDecision CEntryScreen::Screen(const char* inName, const char* inHardlink,
                                             mode_t inType) {
  std::optional<std::string> name = RelativeName(inName);
  if (!name) return Refused("an absolute name or one that leaves the archive's folder");
  if (!CSecureWriter::WithinLimits(*name)) return Refused("a name too long or too deep");
  CDecision decision;
  decision.name = std::move(*name);
  if (inHardlink) {
    std::optional<std::string> target = RelativeName(inHardlink);
    if (!target || target->empty() || !CSecureWriter::WithinLimits(*target))
      return Refused("a hard link to something outside the archive's folder");
    decision.target = std::move(*target);
  }
  // A hard link never counts as a folder, whatever type the entry gives.
  const bool folder = !inHardlink && inType == AE_IFDIR;
  if (decision.name.empty()) {
    if (!folder) return Refused("an entry in place of the archive's folder");
    decision.verdict = CVerdict::Skip;
    return decision;
  }
  if (!inHardlink && inType != AE_IFREG && inType != AE_IFDIR && inType != AE_IFLNK)
    return Refused("a device node, fifo or socket");
  if (!m_TopLevel.empty()) {
    // Whole components are compared: with the top level "pkg", the name "pkgs/x" is refused.
    if (TopOf(decision.name) != m_TopLevel)
      return Refused("an entry outside the archive's top-level folder");
    if (decision.name == m_TopLevel && !folder)
      return Refused("the top-level folder as something other than a folder");
    if (inHardlink && (TopOf(decision.target) != m_TopLevel || decision.target == m_TopLevel))
      return Refused("a hard link to something outside the archive's top-level folder");
  }
  if (PassesThroughLeaf(decision.name))
    return Refused("a name that passes through a file or a symbolic link");
  // The target itself may be a leaf, since linking to an earlier file is the normal case; a target
  // not seen so far passes as well.
  if (inHardlink && (PassesThroughLeaf(decision.target) || m_Folders.count(decision.target)))
    return Refused("a hard link to a folder or through a symbolic link");
  if (folder) {
    // A folder may take the place of an earlier file or link; if the name stayed a leaf, later
    // entries below the folder would be at odds with the sets.
    m_Leaves.erase(decision.name);
    AddFolders(decision.name, true);
  } else {
    // Tested before anything is added, so that a refusal leaves the sets as they were. A second
    // file of the same name passes, and its insert changes nothing.
    if (m_Folders.count(decision.name)) return Refused("a file or link in place of a folder");
    AddFolders(decision.name, false);
    m_Leaves.insert(decision.name);
  }
  decision.verdict = CVerdict::Unpack;
  return decision;
}

}  // namespace veltomark_pkl
