// The application entries a desktop finds: the folder applications/ of the user's data
// folder, then of each system data folder, each entry under its desktop identifier (an
// entry in a subfolder is named with '-' for each '/': vendor/tool.desktop is
// vendor-tool.desktop), as a desktop looks them up. Main thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "PKLPlatform/Menu/PKLDesktopPlaces.h"

namespace veltomark_pkl {

struct PKLDesktopEntryFile {
  std::string path;
  // The [Desktop Entry] group; nothing for a file that cannot be read as an entry (or is
  // larger than kPKLDesktopEntryLimit).
  std::optional<std::map<std::string, std::string>> keys;
};

struct PKLDesktopApplications {
  std::string folder;                                  // <data folder>/applications
  std::map<std::string, PKLDesktopEntryFile> entries;  // by desktop identifier, "<id>.desktop"
};

// The user's folder first, then the system's in their order; a folder that is missing
// or cannot be read has no entries. Links are followed, as a desktop follows them.
std::vector<PKLDesktopApplications> PKLReadDesktopApplications(const PKLDesktopPlaces& inPlaces);

// The text of a small file of the desktop's (following links), at most inLimit bytes;
// nothing when it cannot be read or is larger.
std::optional<std::string> PKLReadDesktopFile(const std::string& inPath, std::size_t inLimit);

}  // namespace veltomark_pkl
