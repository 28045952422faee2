/*
 * Finds the user's private temporary folder by trying a short list of paths built from the
 * environment. For each candidate the parent is opened and checked, its file system is measured
 * when a size was given, and then the folder itself is made or examined through the parent's
 * descriptor. The first that passes is returned open. Failures are gathered along the way, so that
 * a caller left with nothing learns why each candidate was turned down.
 */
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

// Keeps unset (nullopt) apart from set but empty, and copies the value because a later change to
// the environment may overwrite what getenv points to.
std::optional<std::string> Variable(const char* inName) {
  const char* value = std::getenv(inName);
  if (!value) return std::nullopt;
  return std::string(value);
}

bool IsAbsolute(const std::optional<std::string>& inPath) {
  return inPath && !inPath->empty() && (*inPath)[0] == '/';
}

// Programs are started from inside U, so a file system mounted noexec will not do.
std::optional<CFailure> AllowsExecution(int inFd, const std::string& inPath) {
  struct statvfs info;
  if (fstatvfs(inFd, &info) != 0) return CFailure(CFailureKind::system, errno, inPath);
  if (info.f_flag & ST_NOEXEC) return CFailure(CFailureKind::system, 0, inPath, "mounted noexec");
  return std::nullopt;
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
  // The effective user, since that is who will own the folders this process makes.
  env.uid = geteuid();
  return env;
}

std::vector<PKLTemporaryCandidate> PKLTemporaryDirectoryCandidates(
    const PKLTemporaryEnvironment& inEnv) {
  std::vector<PKLTemporaryCandidate> candidates;
  // An unset, empty or relative TMPDIR falls back to /tmp, so the list has at least one candidate.
  std::string base = IsAbsolute(inEnv.tmpDir) ? *inEnv.tmpDir : "/tmp";
  // The uid is in the name because /tmp is shared: user 1000 without TMPDIR gets /tmp/pkl-1000.
  // The other two bases belong to one user and need no number.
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

// Making and checking are one path: a folder that was there already has to pass the same tests as
// one just made. The tests read the opened descriptor, not the name, so they hold for the very
// folder that is returned.
CResult<PKLFolderPlace> PKLMakeOrCheckPrivateDirectory(const PKLFolderPlace& inParent,
                                                       const std::string& inName, uid_t inUid) {
  const std::string path = inParent.pathOf(inName);
  auto refused = [&](const char* inWhy) { return CFailure(CFailureKind::system, 0, path, inWhy); };
  // Before mkdirat, so that nothing is left behind on a noexec file system.
  if (auto failure = AllowsExecution(inParent.descriptor(), inParent.path())) return *failure;
  if (mkdirat(inParent.descriptor(), inName.c_str(), 0700) != 0 && errno != EEXIST)
    return CFailure(CFailureKind::system, errno, path);
  // O_PATH with O_NOFOLLOW opens a link itself instead of failing, which lets the type test below
  // say that it is a link.
  int fd = openat(inParent.descriptor(), inName.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return CFailure(CFailureKind::system, errno, path);
  PKLFolderPlace place(path, fd);
  struct stat st;
  if (fstat(fd, &st) != 0) return CFailure(CFailureKind::system, errno, path);
  if (!S_ISDIR(st.st_mode))
    return refused(S_ISLNK(st.st_mode) ? "is a symbolic link" : "not a folder");
  if (st.st_uid != inUid) return refused("owned by another user");
  if ((st.st_mode & 077) != 0) return refused("open to other users");
  // Also catches a folder just made under a umask that took owner bits away from 0700.
  if ((st.st_mode & 0700) != 0700) return refused("not writable by its owner");
  // Asked again for the folder itself, which may be a mount point with flags other than its
  // parent's.
  if (auto failure = AllowsExecution(fd, path)) return *failure;
  return place;
}

// Each candidate passes through the same steps: open the parent, check room, make or check the
// folder. A step that fails leaves its cause in reason and parent empty, which skips the steps
// after it; the loop then adds reason to the combined failure and goes on.
CResult<PKLFolderPlace> PKLUserTemporaryDirectory(const PKLTemporaryEnvironment& inEnv,
                                                  const std::optional<PKLRoomNeeded>& inRoom,
                                                  std::vector<std::string>* outSkipped) {
  CFailure all(CFailureKind::noWorkingFolder, 0, "");
  for (const PKLTemporaryCandidate& candidate : PKLTemporaryDirectoryCandidates(inEnv)) {
    CFailure reason;
    const std::string parentPath = ParentOf(candidate.path);
    std::optional<PKLFolderPlace> parent;
    // The failure of an attempt, kept as the candidate's reason.
    auto opened = [&](CResult<PKLFolderPlace> inPlace) -> std::optional<PKLFolderPlace> {
      if (inPlace) return std::move(*inPlace);
      reason = inPlace.failure();
      return std::nullopt;
    };
    // Whether the file system of the first folder opened holds the payload; checked
    // before anything is made in it.
    bool roomy = true;
    auto checkRoom = [&](const PKLFolderPlace& inPlace) {
      if (!inRoom) return true;
      std::optional<std::string> shortfall = PKLRoomShortfall(inPlace.descriptor(), *inRoom);
      if (!shortfall) return true;
      // A shortage is recorded twice, in reason for the combined failure and in outSkipped, where
      // it reaches the caller even if a later candidate succeeds. Other failures go to the
      // combined failure alone.
      reason = CFailure(CFailureKind::system, 0, candidate.path, *shortfall);
      if (outSkipped) outSkipped->push_back(reason.Line());
      return roomy = false;
    };
    if (candidate.mayMakeParent) {
      // The parent ($HOME/.cache) may be made; its own parent never is.
      std::optional<PKLFolderPlace> home =
          opened(PKLFolderPlace::openTrusted(ParentOf(parentPath), inEnv.uid));
      const std::string name = PKLPathLastComponent(parentPath);
      // Room is checked on the home folder because the parent may not exist yet. EEXIST from
      // mkdirat is fine: openTrusted then judges the folder that is there.
      if (home && !checkRoom(*home))
        home.reset();
      else if (home && mkdirat(home->descriptor(), name.c_str(), 0700) != 0 && errno != EEXIST)
        reason = CFailure(CFailureKind::system, errno, parentPath);
      else if (home)
        parent = opened(PKLFolderPlace::openTrusted(parentPath, inEnv.uid));
    } else {
      parent = opened(PKLFolderPlace::openTrusted(parentPath, inEnv.uid));
      if (parent && !checkRoom(*parent)) parent.reset();
    }
    if (parent && roomy) {
      CResult<PKLFolderPlace> place =
          PKLMakeOrCheckPrivateDirectory(*parent, PKLPathLastComponent(candidate.path), inEnv.uid);
      if (place) return place;
      reason = place.failure();
    }
    // An empty detail marks the first failed candidate, the one whose errno is kept; later ones
    // add a separator and their line.
    if (all.detail.empty())
      all.error = reason.error;
    else
      all.detail += "; ";
    all.detail += reason.Line();
  }
  return all;
}

}  // namespace veltomark_pkl
