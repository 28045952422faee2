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

bool IsAbsolute(const std::optional<std::string>& inPath) {
  return inPath && !inPath->empty() && (*inPath)[0] == '/';
}

// $XDG_CACHE_HOME/veltopkl, or $HOME/.cache/veltopkl, where .cache may be made.
std::optional<PKLFolderPlace> CacheHomeFolder(const PKLCacheEnvironment& inEnv,
                                              std::string& outReason) {
  const uid_t uid = inEnv.temporary.uid;
  std::optional<PKLFolderPlace> base;
  if (IsAbsolute(inEnv.xdgCacheHome)) {
    // A cache home that is not there yet is made, private to the user, as its
    // XDG base-directory rules ask; the checks of the way to it follow as for any.
    struct stat status;
    if (stat(inEnv.xdgCacheHome->c_str(), &status) != 0 && errno == ENOENT &&
        !MakeFolders(*inEnv.xdgCacheHome, AT_FDCWD, 0700)) {
      outReason = *inEnv.xdgCacheHome + ": cannot be made: " + std::strerror(errno);
      return std::nullopt;
    }
    base = PKLFolderPlace::openTrusted(*inEnv.xdgCacheHome, uid, outReason);
  } else if (IsAbsolute(inEnv.temporary.home)) {
    std::optional<PKLFolderPlace> home =
        PKLFolderPlace::openTrusted(*inEnv.temporary.home, uid, outReason);
    if (!home) return std::nullopt;
    if (mkdirat(home->descriptor(), ".cache", 0700) != 0 && errno != EEXIST) {
      outReason = home->pathOf(".cache") + ": " + std::strerror(errno);
      return std::nullopt;
    }
    base = PKLFolderPlace::openTrusted(home->pathOf(".cache"), uid, outReason);
  } else {
    outReason = "neither XDG_CACHE_HOME nor HOME is an absolute path";
  }
  if (!base) return std::nullopt;
  return PKLMakeOrCheckPrivateDirectory(*base, kFolderName, uid, outReason);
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
  if (IsAbsolute(inEnv.xdgCacheHome)) return *inEnv.xdgCacheHome + "/" + kFolderName;
  if (IsAbsolute(inEnv.temporary.home)) return *inEnv.temporary.home + "/.cache/" + kFolderName;
  return std::nullopt;
}

std::optional<PKLFolderPlace> PKLUserCacheFolder(const PKLCacheEnvironment& inEnv,
                                                 std::string& outReason) {
  std::string homeReason;
  if (std::optional<PKLFolderPlace> folder = CacheHomeFolder(inEnv, homeReason)) return folder;
  std::string tempReason;
  std::optional<PKLFolderPlace> userTemp = PKLUserTemporaryDirectory(inEnv.temporary, tempReason);
  if (userTemp) {
    if (std::optional<PKLFolderPlace> folder = PKLMakeOrCheckPrivateDirectory(
            *userTemp, kFallbackName, inEnv.temporary.uid, tempReason))
      return folder;
  }
  outReason = homeReason + "; " + tempReason;
  return std::nullopt;
}

}  // namespace veltomark_pkl
