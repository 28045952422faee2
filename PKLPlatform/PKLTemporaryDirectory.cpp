#include "PKLPlatform/PKLTemporaryDirectory.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "PKLPlatform/PKLPath.h"

namespace veltomark_pkl {

namespace {

// An unset variable gives nothing, an empty one an empty string; IsAbsolute turns both down.
std::optional<std::string> Variable(const char* inName) {
  const char* value = std::getenv(inName);
  if (!value) return std::nullopt;
  return std::string(value);
}

bool IsAbsolute(const std::optional<std::string>& inPath) {
  return inPath && !inPath->empty() && (*inPath)[0] == '/';
}

// Programs are started from inside U, so a file system mounted noexec will not do.
bool AllowsExecution(const std::string& inPath, std::string& outReason) {
  struct statvfs info;
  if (statvfs(inPath.c_str(), &info) != 0) {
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
  // The effective user, because that is who owns what mkdirat makes and so whom the owner check
  // must expect.
  env.uid = geteuid();
  return env;
}

std::vector<PKLTemporaryCandidate> PKLTemporaryDirectoryCandidates(
    const PKLTemporaryEnvironment& inEnv) {
  std::vector<PKLTemporaryCandidate> candidates;
  // A relative or empty TMPDIR counts as unset: with uid 1000, TMPDIR=tmp gives /tmp/pkl-1000 and
  // TMPDIR=/var/tmp gives /var/tmp/pkl-1000. The uid in the name keeps users apart in a shared
  // folder.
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

bool PKLMakeOrCheckPrivateDirectory(const std::string& inPath, uid_t inUid,
                                    std::string& outReason) {
  if (!AllowsExecution(ParentOf(inPath), outReason)) return false;
  if (mkdir(inPath.c_str(), 0700) != 0 && errno != EEXIST) {
    outReason = inPath + ": " + std::strerror(errno);
    return false;
  }
  struct stat st;
  if (lstat(inPath.c_str(), &st) != 0) {
    outReason = inPath + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    outReason = inPath + (S_ISLNK(st.st_mode) ? ": is a symbolic link" : ": not a folder");
    return false;
  }
  if (st.st_uid != inUid) {
    outReason = inPath + ": owned by another user";
    return false;
  }
  if ((st.st_mode & 077) != 0) {
    outReason = inPath + ": open to other users";
    return false;
  }
  if ((st.st_mode & 0700) != 0700) {
    outReason = inPath + ": not writable by its owner";
    return false;
  }
  return AllowsExecution(inPath, outReason);
}

std::optional<std::string> PKLUserTemporaryDirectory(const PKLTemporaryEnvironment& inEnv,
                                                     std::string& outReason) {
  outReason.clear();
  for (const PKLTemporaryCandidate& candidate : PKLTemporaryDirectoryCandidates(inEnv)) {
    std::string reason;
    if (candidate.mayMakeParent) {
      // The parent ($HOME/.cache) may be made; its own parent never is.
      std::string parent = ParentOf(candidate.path);
      if (!PKLIsDirectory(ParentOf(parent))) {
        reason = ParentOf(parent) + ": no such folder";
      } else if (mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) {
        reason = parent + ": " + std::strerror(errno);
      }
    }
    if (reason.empty() && PKLMakeOrCheckPrivateDirectory(candidate.path, inEnv.uid, reason))
      return candidate.path;
    if (!outReason.empty()) outReason += "; ";
    outReason += reason;
  }
  return std::nullopt;
}

}  // namespace veltomark_pkl
