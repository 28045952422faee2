// The user's private temporary directory U, where working folders and locks live.
// Candidates, in order: T/pkl-<uid> with T = $TMPDIR when that is an absolute path,
// else /tmp; $XDG_RUNTIME_DIR/pkl; $HOME/.cache/pkl (.cache may be made, $HOME never).
// A candidate is made with mode 0700 when missing; it is usable when every folder
// from "/" down to its parent can be changed by nobody but root and the user
// (PKLFolderPlace::openTrusted), and it is a real folder (not a link) owned by the
// user, with no group or other permission bits, on a file system that allows
// executing programs. It is then held open and used through its descriptor. Safe on
// any thread.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "PKLPlatform/Places/PKLFolderPlace.h"
#include "PKLPlatform/Places/PKLRoom.h"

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

// Makes inName (mode 0700) in the checked parent when missing, and opens it when it
// is usable for inUid. The failure's context is the folder that failed, its error the
// call's errno, or 0 with why the folder will not do (noexec, owner, mode) in detail.
CResult<PKLFolderPlace> PKLMakeOrCheckPrivateDirectory(const PKLFolderPlace& inParent,
                                                       const std::string& inName, uid_t inUid);

// The first usable candidate, open. When none is, a noWorkingFolder failure whose
// detail names every candidate's failure (each one's Line), separated by "; ", and
// whose error is the first candidate's errno. With inRoom, a candidate whose file
// system cannot hold that much is skipped before anything is made there, and its
// reason ("<path>: 12.0 MB free, 50.3 MB needed") is added to outSkipped too.
CResult<PKLFolderPlace> PKLUserTemporaryDirectory(
    const PKLTemporaryEnvironment& inEnv, const std::optional<PKLRoomNeeded>& inRoom = std::nullopt,
    std::vector<std::string>* outSkipped = nullptr);

}  // namespace veltomark_pkl
