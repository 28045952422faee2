// The one refusal policy for archive entries, used alike when unpacking and when only
// listing, so that both refuse the same archives. It looks at names and kinds, and
// remembers what earlier entries made, to refuse what the secure writer would refuse
// on disk: an absolute name, a ".." component, a name longer or deeper than the
// writer takes, a device node, fifo or socket, a name that passes through an earlier
// file or link, a file or link in place of a folder, a hard link whose target is
// outside, a folder, or reached through an earlier file or link; and, when a
// top-level folder is named, anything outside it or that folder as something other
// than a folder. One object per archive, on one thread.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <unordered_set>

#include "PKLStandard/Common/CFailure.h"
#include "PKLStandard/Common/CNonCopyable.h"
#include "PKLStandard/Linux/archive/CArchiveHandles.h"

namespace veltomark_pkl {

class CEntryScreen : CNonCopyable {
 public:
  // inTopLevel empty: any top-level name.
  explicit CEntryScreen(std::string inTopLevel);

  enum class CVerdict { Unpack, Skip, Refuse };
  struct CDecision {
    CVerdict verdict = CVerdict::Refuse;
    std::string name;    // cleaned relative path, for Unpack
    std::string target;  // cleaned hard link target, empty when not a hard link
    const char* why = "";
  };

  // inHardlink null when the entry is no hard link; inType as archive_entry_filetype.
  // Skip: the archive's entry for its own top ("./"), which changes nothing.
  CDecision Screen(const char* inName, const char* inHardlink, mode_t inType);
  // The same for an entry read from the archive named inLabel; a refusal is recorded
  // in ioFailure as the archive's damage, naming the entry and why.
  CDecision Screen(archive_entry* inEntry, const std::string& inLabel, CFailure& ioFailure);

  // The entry name cleaned to a relative path ("a/b"), "" for the destination itself,
  // or nothing when the name is absolute, empty or holds a ".." component.
  static std::optional<std::string> RelativeName(const char* inName);

 private:
  // Whether a proper prefix of inPath is an earlier file or link.
  bool PassesThroughLeaf(const std::string& inPath) const;
  void AddFolders(const std::string& inPath, bool inWithItself);

  std::string m_TopLevel;
  std::unordered_set<std::string> m_Folders;  // closed under prefixes
  std::unordered_set<std::string> m_Leaves;   // files and links
};

}  // namespace veltomark_pkl
