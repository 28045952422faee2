#include "PKLPlatform/Places/PKLTemporaryDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "PKLStandard/Linux/io/CPath.h"

namespace veltomark_pkl {

namespace {

std::optional<std::string> Variable(const char* inName) {
  const char* value = std::getenv(inName);
  if (!value) return std::nullopt;
  return std::string(value);
}

bool IsAbsolute(const std::optional<std::string>& inPath) {
  return inPath && !inPath->empty() && (*inPath)[0] == '/';
}

// Programs are started from inside U, so a file system mounted noexec will not do.
bool AllowsExecution(int inFd, const std::string& inPath, std::string& outReason) {
  struct statvfs info;
  if (fstatvfs(inFd, &info) != 0) {
    outReason = inPath + ": " + std::strerror(errno);
    return false;
  }
  if (info.f_flag & ST_NOEXEC) {
    outReason = inPath + ": mounted noexec";
    return false;
  }
  return true;
}

// The parent a candidate is made in, which must exist already.
std::string ParentOf(const std::string& inCandidate) {
  return PKLPathDeletingLastComponent(inCandidate);
}

}  // namespace

PKLTemporaryEnvironment PKLTemporaryEnvironment::current() {
  PKLTemporaryEnvironment env;
  env.tmpDir = Variable("TMPDIR");
  env.xdgRuntimeDir = Variable("XDG_RUNTIME_DIR");
  env.home = Variable("HOME");
  env.uid = geteuid();
  return env;
}

std::vector<PKLTemporaryCandidate> PKLTemporaryDirectoryCandidates(
    const PKLTemporaryEnvironment& inEnv) {
  std::vector<PKLTemporaryCandidate> candidates;
  std::string base = IsAbsolute(inEnv.tmpDir) ? *inEnv.tmpDir : "/tmp";
  candidates.push_back(
      {PKLPathByAppendingComponent(base, "pkl-" + std::to_string(inEnv.uid)), false});
  if (IsAbsolute(inEnv.xdgRuntimeDir))
    candidates.push_back({PKLPathByAppendingComponent(*inEnv.xdgRuntimeDir, "pkl"), false});
  if (IsAbsolute(inEnv.home))
    candidates.push_back(
        {PKLPathByAppendingComponent(PKLPathByAppendingComponent(*inEnv.home, ".cache"), "pkl"),
         true});
  return candidates;
}

std::optional<PKLFolderPlace> PKLMakeOrCheckPrivateDirectory(const PKLFolderPlace& inParent,
                                                             const std::string& inName, uid_t inUid,
                                                             std::string& outReason) {
  const std::string path = inParent.pathOf(inName);
  if (!AllowsExecution(inParent.descriptor(), inParent.path(), outReason)) return std::nullopt;
  if (mkdirat(inParent.descriptor(), inName.c_str(), 0700) != 0 && errno != EEXIST) {
    outReason = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  int fd = openat(inParent.descriptor(), inName.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    outReason = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  PKLFolderPlace place(path, fd);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    outReason = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  if (!S_ISDIR(st.st_mode)) {
    outReason = path + (S_ISLNK(st.st_mode) ? ": is a symbolic link" : ": not a folder");
    return std::nullopt;
  }
  if (st.st_uid != inUid) {
    outReason = path + ": owned by another user";
    return std::nullopt;
  }
  if ((st.st_mode & 077) != 0) {
    outReason = path + ": open to other users";
    return std::nullopt;
  }
  if ((st.st_mode & 0700) != 0700) {
    outReason = path + ": not writable by its owner";
    return std::nullopt;
  }
  if (!AllowsExecution(fd, path, outReason)) return std::nullopt;
  return place;
}

std::optional<PKLFolderPlace> PKLUserTemporaryDirectory(const PKLTemporaryEnvironment& inEnv,
                                                        std::string& outReason,
                                                        const std::optional<PKLRoomNeeded>& inRoom,
                                                        std::vector<std::string>* outSkipped) {
  outReason.clear();
  for (const PKLTemporaryCandidate& candidate : PKLTemporaryDirectoryCandidates(inEnv)) {
    std::string reason;
    const std::string parentPath = ParentOf(candidate.path);
    std::optional<PKLFolderPlace> parent;
    // Whether the file system of the first folder opened holds the payload; checked
    // before anything is made in it.
    bool roomy = true;
    auto checkRoom = [&](const PKLFolderPlace& inPlace) {
      if (!inRoom) return true;
      std::optional<std::string> shortfall = PKLRoomShortfall(inPlace.descriptor(), *inRoom);
      if (!shortfall) return true;
      reason = candidate.path + ": " + *shortfall;
      if (outSkipped) outSkipped->push_back(reason);
      return roomy = false;
    };
    if (candidate.mayMakeParent) {
      // The parent ($HOME/.cache) may be made; its own parent never is.
      std::optional<PKLFolderPlace> home =
          PKLFolderPlace::openTrusted(ParentOf(parentPath), inEnv.uid, reason);
      const std::string name = PKLPathLastComponent(parentPath);
      if (home && !checkRoom(*home))
        home.reset();
      else if (home && mkdirat(home->descriptor(), name.c_str(), 0700) != 0 && errno != EEXIST)
        reason = parentPath + ": " + std::strerror(errno);
      else if (home)
        parent = PKLFolderPlace::openTrusted(parentPath, inEnv.uid, reason);
    } else {
      parent = PKLFolderPlace::openTrusted(parentPath, inEnv.uid, reason);
      if (parent && !checkRoom(*parent)) parent.reset();
    }
    if (parent && roomy) {
      std::optional<PKLFolderPlace> place = PKLMakeOrCheckPrivateDirectory(
          *parent, PKLPathLastComponent(candidate.path), inEnv.uid, reason);
      if (place) return place;
    }
    if (!outReason.empty()) outReason += "; ";
    outReason += reason;
  }
  return std::nullopt;
}

}  // namespace veltomark_pkl
