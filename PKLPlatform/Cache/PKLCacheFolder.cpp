/*
 * Turns the environment into one open, checked folder for kept entries. The environment is passed
 * in as a value, so the choice depends on it and on the file system alone. PKLUserCacheFolder asks
 * CacheHomeFolder first and goes to the temporary directory only when that fails, keeping both
 * failures for the final message. PKLUserCacheFolderPath follows the same choice of variables
 * without touching the disk, so the two must stay in step.
 */
#include "PKLPlatform/Cache/PKLCacheFolder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "PKLStandard/Linux/io/CMakeFolders.h"
#include "PKLStandard/Linux/io/CPath.h"

namespace veltomark_pkl {

namespace {

constexpr const char* kFolderName = "veltopkl";
constexpr const char* kFallbackName = "cache";

// Unset, empty and relative values all count as absent: "/x" passes, "x" and "" do not.
bool IsAbsolute(const std::optional<std::string>& inPath) {
  return inPath && !inPath->empty() && (*inPath)[0] == '/';
}

// $XDG_CACHE_HOME, or $HOME/.cache, which may be made, open and checked.
CResult<PKLFolderPlace> CacheHome(const PKLCacheEnvironment& inEnv) {
  const uid_t uid = inEnv.temporary.uid;
  if (IsAbsolute(inEnv.xdgCacheHome)) {
    // A cache home that is not there yet is made, private to the user, as its
    // XDG base-directory rules ask; the checks of the way to it follow as for any.
    struct stat status;
    // Only ENOENT leads to making the folder. After any other error of stat the path goes to
    // openTrusted as it is, whose failure then tells the reason.
    if (stat(inEnv.xdgCacheHome->c_str(), &status) != 0 && errno == ENOENT &&
        !MakeFolders(*inEnv.xdgCacheHome, AT_FDCWD, 0700))
      return CFailure(CFailureKind::system, errno, *inEnv.xdgCacheHome + ": cannot be made");
    return PKLFolderPlace::openTrusted(*inEnv.xdgCacheHome, uid);
  }
  if (!IsAbsolute(inEnv.temporary.home))
    return CFailure(CFailureKind::system, 0, "",
                    "neither XDG_CACHE_HOME nor HOME is an absolute path");
  CResult<PKLFolderPlace> home = PKLFolderPlace::openTrusted(*inEnv.temporary.home, uid);
  if (!home) return home;
  // .cache is made relative to the descriptor of the checked home folder. EEXIST is no error here:
  // whatever already has the name is left for openTrusted to judge.
  if (mkdirat(home->descriptor(), ".cache", 0700) != 0 && errno != EEXIST)
    return CFailure(CFailureKind::system, errno, home->pathOf(".cache"));
  return PKLFolderPlace::openTrusted(home->pathOf(".cache"), uid);
}

// $XDG_CACHE_HOME/veltopkl, or $HOME/.cache/veltopkl.
CResult<PKLFolderPlace> CacheHomeFolder(const PKLCacheEnvironment& inEnv) {
  CResult<PKLFolderPlace> base = CacheHome(inEnv);
  if (!base) return base;
  return PKLMakeOrCheckPrivateDirectory(*base, kFolderName, inEnv.temporary.uid);
}

}  // namespace

PKLCacheEnvironment PKLCacheEnvironment::current() {
  PKLCacheEnvironment env;
  if (const char* value = std::getenv("XDG_CACHE_HOME")) env.xdgCacheHome = value;
  env.temporary = PKLTemporaryEnvironment::current();
  return env;
}

PKLCacheMode PKLCurrentCacheMode() {
  const char* value = std::getenv("PKL_CACHE");
  if (!value) return PKLCacheMode::use;
  if (std::strcmp(value, "off") == 0) return PKLCacheMode::off;
  if (std::strcmp(value, "refresh") == 0) return PKLCacheMode::refresh;
  return PKLCacheMode::use;
}

std::optional<std::string> PKLUserCacheFolderPath(const PKLCacheEnvironment& inEnv) {
  // "/x" gives "/x/veltopkl"; with only HOME usable, "/home/u" gives "/home/u/.cache/veltopkl".
  if (IsAbsolute(inEnv.xdgCacheHome)) return *inEnv.xdgCacheHome + "/" + kFolderName;
  if (IsAbsolute(inEnv.temporary.home)) return *inEnv.temporary.home + "/.cache/" + kFolderName;
  return std::nullopt;
}

CResult<PKLFolderPlace> PKLUserCacheFolder(const PKLCacheEnvironment& inEnv) {
  CResult<PKLFolderPlace> home = CacheHomeFolder(inEnv);
  if (home) return home;
  CResult<PKLFolderPlace> userTemp = PKLUserTemporaryDirectory(inEnv.temporary);
  // home.failure() is still needed here, so home must outlive the fallback attempts.
  if (!userTemp)
    return CFailure(CFailureKind::system, 0, "no usable cache folder",
                    home.failure().Line() + "; " + userTemp.failure().Line());
  CResult<PKLFolderPlace> folder =
      PKLMakeOrCheckPrivateDirectory(*userTemp, kFallbackName, inEnv.temporary.uid);
  if (folder) return folder;
  return CFailure(CFailureKind::system, 0, "no usable cache folder",
                  home.failure().Line() + "; " + folder.failure().Line());
}

}  // namespace veltomark_pkl
