// A folder checked once and from then on used only through its descriptor: every
// file, folder and lock in it is made and opened relative to the descriptor, so
// nothing that happens to its path afterwards can send the launcher elsewhere. The
// path is kept for what started programs are told and for messages. Move-only; the
// descriptor (O_PATH, close-on-exec) closes when the object goes. Any thread.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "PKLStandard/Common/CResult.h"
#include "PKLStandard/Linux/io/CUniqueFd.h"

namespace veltomark_pkl {

class PKLFolderPlace {
 public:
  // Takes ownership of inFd.
  PKLFolderPlace(std::string inPath, int inFd) : m_Path(std::move(inPath)), m_Fd(inFd) {}

  const std::string& path() const { return m_Path; }
  int descriptor() const { return m_Fd.Get(); }
  // The path of inName inside the folder.
  std::string pathOf(const std::string& inName) const;
  // A path that reaches inName through this folder's descriptor (/proc/self/fd),
  // whatever became of the folder's own path: for the file operations that take a
  // path. Without /proc, pathOf(inName).
  std::string descriptorPathOf(const std::string& inName) const;

  // Opens the folder at the absolute inPath from "/", one component at a time:
  // symbolic links of root's or inUid's are followed (at most 40), ".." goes back to
  // the folder the walk came from. Refused unless every folder the walk looks into, the last
  // included, is owned by root or inUid and writable by nobody else, or is sticky: then nobody else
  // can rename or replace anything on the way. The failure's context is the first folder
  // that fails, its error the errno of a call that failed there, or 0 when a folder was
  // found untrustworthy (detail: why): ENOENT means that the walk found the path missing
  // inside a folder that passed, so that nobody else can have taken it away.
  static CResult<PKLFolderPlace> openTrusted(const std::string& inPath, uid_t inUid);

 private:
  std::string m_Path;
  CUniqueFd m_Fd;
};

}  // namespace veltomark_pkl
