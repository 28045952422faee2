// Which application a desktop opens a MIME type with, decided by the shared MIME-apps
// rules as GLib's launchers (gio, gtk-launch, file managers) apply them: for the type and
// then each parent type (the shared MIME database's aliases and subclasses), the
// [Default Applications] of every mimeapps.list (the user's and the system's
// configuration folders, then the applications folders; desktop-specific lists first,
// defaults.list too), then the associations in the same order (added, removed, and each
// applications folder's mimeinfo.cache); the first named application that is installed
// (its entry's TryExec and program found) opens it. Main thread.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "PKLPlatform/Menu/PKLDesktopCatalog.h"
#include "PKLPlatform/Menu/PKLDesktopPlaces.h"

namespace veltomark_pkl {

// An entry that add would write in the user's applications folder, claiming inTypes.
struct PKLMimeClaim {
  std::string desktopId;  // "<id>.desktop"
  std::vector<std::string> types;
};

class PKLMimeDefaults {
 public:
  // Reads the lists and the MIME database the places name; inApplications as
  // PKLReadDesktopApplications gives them for the same places.
  PKLMimeDefaults(const PKLDesktopPlaces& inPlaces,
                  const std::vector<PKLDesktopApplications>& inApplications);

  // The desktop identifier that opens inType now, or "" when none does. With inClaim, as it
  // would be once that entry stands in the user's folder and its MIME cache lists it first.
  std::string defaultFor(const std::string& inType, const PKLMimeClaim* inClaim = nullptr) const;

 private:
  struct Tweaks {
    std::vector<std::string> defaults, additions, removals, cached;
  };
  struct Folder {
    bool config = false;
    bool user = false;                                     // the user's applications folder
    const PKLDesktopApplications* applications = nullptr;  // none for a configuration folder
    std::map<std::string, Tweaks> tweaks;                  // by unaliased type
  };

  void readList(Folder& ioFolder, const std::string& inPath, bool inAssociations,
                const char* inAddedGroup);
  std::string unalias(const std::string& inType) const;
  std::vector<std::string> typeAndParents(const std::string& inType) const;
  bool installed(const Folder& inFolder, const std::string& inId,
                 const PKLMimeClaim* inClaim) const;
  bool masked(std::size_t inFolder, const std::string& inId, const PKLMimeClaim* inClaim) const;

  std::vector<Folder> m_Folders;
  std::map<std::string, std::string> m_Aliases;
  std::map<std::string, std::vector<std::string>> m_Parents;
};

}  // namespace veltomark_pkl
