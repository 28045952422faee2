// The user's private temporary directory U, where working folders and locks live.
// Candidates, in order: T/pkl-<uid> with T = $TMPDIR when that is an absolute path,
// else /tmp; $XDG_RUNTIME_DIR/pkl; $HOME/.cache/pkl (.cache may be made, $HOME never).
// A candidate is made with mode 0700 when missing; it is usable when it is a real
// folder (not a link) owned by the user, with no group or other permission bits,
// on a file system that allows executing programs. Safe on any thread.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace veltomark_pkl {

struct PKLTemporaryEnvironment {
  std::optional<std::string> tmpDir;         // $TMPDIR
  std::optional<std::string> xdgRuntimeDir;  // $XDG_RUNTIME_DIR
  std::optional<std::string> home;           // $HOME
  uid_t uid = 0;

  // The process's own environment and effective user.
  static PKLTemporaryEnvironment current();
};

struct PKLTemporaryCandidate {
  std::string path;
  bool mayMakeParent = false;  // true for $HOME/.cache
};

// The candidates for U, best first; each variable counts only when it is absolute.
std::vector<PKLTemporaryCandidate> PKLTemporaryDirectoryCandidates(
    const PKLTemporaryEnvironment& inEnv);

// Makes inPath (mode 0700) when missing and checks that it is usable for inUid. On
// failure outReason says why, for a message.
bool PKLMakeOrCheckPrivateDirectory(const std::string& inPath, uid_t inUid, std::string& outReason);

// The first usable candidate, or nothing; outReason then names every candidate's
// failure, separated by "; ".
std::optional<std::string> PKLUserTemporaryDirectory(const PKLTemporaryEnvironment& inEnv,
                                                     std::string& outReason);

}  // namespace veltomark_pkl
