// The folders a desktop reads its menu entries and MIME settings from, as the XDG base-directory
// rules give them from the environment. Main thread (reads the
// environment).
#pragma once

#include <string>
#include <vector>

#include "PKLStandard/Common/CResult.h"

namespace veltomark_pkl {

struct PKLDesktopPlaces {
  std::string dataHome;                 // $XDG_DATA_HOME, else ~/.local/share
  std::vector<std::string> dataDirs;    // $XDG_DATA_DIRS, else /usr/local/share, /usr/share
  std::string configHome;               // $XDG_CONFIG_HOME, else ~/.config
  std::string stateHome;                // $XDG_STATE_HOME, else ~/.local/state
  std::vector<std::string> configDirs;  // $XDG_CONFIG_DIRS, else /etc/xdg
  std::vector<std::string> desktops;    // $XDG_CURRENT_DESKTOP's names, in lower case
};

// Relative paths in the variables are left out, as the XDG base-directory rules ask. A
// failure (error 0) when the user's data folder cannot be told (no absolute XDG_DATA_HOME
// or HOME).
CResult<PKLDesktopPlaces> PKLFindDesktopPlaces();

}  // namespace veltomark_pkl
