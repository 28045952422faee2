// The user's cache folder C, where kept payloads live (PKLKeptEntry): $XDG_CACHE_HOME/veltopkl,
// $XDG_CACHE_HOME being $HOME/.cache when unset or not absolute (.cache may be made, $HOME
// never; a $XDG_CACHE_HOME that does not exist is made with mode 0700). C passes the same checks as
// the user's temporary directory (a real folder of the user's own, no group or other permission
// bits, on a file system that allows executing, on a path nobody else can change); otherwise the
// temporary directory's own "cache" folder is used, with the same checks; otherwise there is no
// cache for this launch. Safe on any thread.
#pragma once

#include <optional>
#include <string>

#include "PKLPlatform/Places/PKLFolderPlace.h"
#include "PKLPlatform/Places/PKLTemporaryDirectory.h"
#include "PKLStandard/Common/CResult.h"

namespace veltomark_pkl {

struct PKLCacheEnvironment {
  std::optional<std::string> xdgCacheHome;  // $XDG_CACHE_HOME
  PKLTemporaryEnvironment temporary;        // for $HOME, the user and the fallback

  static PKLCacheEnvironment current();
};

// What PKL_CACHE asks of this launch: use (unset or any other value), off (keep and use
// nothing), refresh (unpack again and replace the kept entry).
enum class PKLCacheMode { use, off, refresh };
PKLCacheMode PKLCurrentCacheMode();

// Where the cache folder of the user's own folders is (not the fallback), made and checked
// by nothing; nothing when neither XDG_CACHE_HOME nor HOME is an absolute path.
std::optional<std::string> PKLUserCacheFolderPath(const PKLCacheEnvironment& inEnv);

// The first usable cache folder, open; else the failure (context "no usable cache folder",
// no errno) whose detail gives each place's reason, the user's own first.
CResult<PKLFolderPlace> PKLUserCacheFolder(const PKLCacheEnvironment& inEnv);

}  // namespace veltomark_pkl
