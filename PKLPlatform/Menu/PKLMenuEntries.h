// A bundle's entry in the applications menu, with its icons and the link it starts, in
// the user's data folder ($XDG_DATA_HOME, else ~/.local/share): written, taken out again
// and listed the same way by pklpack desktop, pkl-open --add-to-menu and the launcher's
// first-launch offer. An entry records what it wrote, and remove takes away exactly
// that. Main thread (reads the environment, runs the desktop's cache tools).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "PKLStandard/Common/CResult.h"

namespace veltomark_pkl {

// The link an entry's Exec starts, relative to the data folder: veltopkl/bin/<id>. A
// launch whose own program (or, through an opener, whose bundle) is this link came from
// the bundle's menu entry.
std::string PKLMenuEntryLink(const std::string& inIdentifier);

struct PKLMenuAddition {
  std::string bundle;                 // as given; its real path is what the entry records
  std::optional<std::string> opener;  // the program Exec runs the bundle through (PKLMenuOpener.h)
  bool force = false;  // replace another's entry, and take what the desktop's applications have
};
// Writes (or rewrites) the bundle's entry and gives its path. Refused, with nothing
// written: a bundle without an identifier that can name an entry, or without a launcher;
// texts an entry cannot carry; without force, an entry there that is not ours or is
// another bundle's still there, the identifier of a system entry, an icon name another
// entry shows, a type another application opens; an entry larger than remove and list
// read (kPKLDesktopEntryLimit). What was written is taken back when it fails half-way.
CResult<std::string> PKLAddMenuEntry(const PKLMenuAddition& inAddition);

struct PKLMenuRemoval {
  std::string entryPath;
  std::string bundlePath;          // the bundle the entry recorded
  int keptPayloadsRemoved = 0;     // of that bundle's kept payloads (PKLCacheSweep.h)
  std::vector<std::string> inUse;  // the keys of those kept because they are in use
};
// Removes what add wrote for the bundle (a folder or a one-file bundle) or the identifier
// inOperand, the folders it made once they are empty, and the bundle's kept payloads
// that are not in use. Refused: no entry, an entry add did not write, or one that belongs
// to another bundle than the one given.
CResult<PKLMenuRemoval> PKLRemoveMenuEntry(const std::string& inOperand);

struct PKLMenuListing {
  std::string identifier;
  std::string bundlePath;   // as recorded
  bool bundleGone = false;  // no bundle with that identifier there any more
};
// The entries a bundle owns, by identifier.
CResult<std::vector<PKLMenuListing>> PKLListMenuEntries();

// The entry of ours named inIdentifier, when it records the bundle inBundlePath (a real
// path); nothing otherwise (none there, another's, unreadable).
std::optional<std::string> PKLMenuEntryFor(const std::string& inBundlePath,
                                           const std::string& inIdentifier);

}  // namespace veltomark_pkl
