// What one archive entry becomes on disk, shared by the secure writer and its pool of
// file writers: the entry's metadata as it is applied (mode without set-ID bits, times,
// owner when asked, user.* extended attributes), folder descriptors shared between
// threads, and the creation of a new file in place of what was there. Any thread.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "PKLStandard/Common/CNonCopyable.h"
#include "PKLStandard/Linux/archive/CArchiveHandles.h"

namespace veltomark_pkl {

// An open folder (O_PATH) that closes when its last user lets go.
struct CFolderHandle : CNonCopyable {
  CFolderHandle(int inFd, bool inOwned) : fd(inFd), owned(inOwned) {}
  ~CFolderHandle();
  const int fd;
  const bool owned;
};

struct CEntryMetadata {
  mode_t mode = 0;
  struct timespec times[2] = {};  // access, modification; UTIME_OMIT when unknown
  bool restoreOwner = false;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<std::pair<std::string, std::string>> xattrs;  // user.* only

  static CEntryMetadata FromEntry(archive_entry* inEntry, bool inRestoreOwner);
  // Owner (best effort) and extended attributes (where the file system holds them).
  void ApplyOwnerAndXattrs(int inFd) const;
  // Everything, on a regular file or folder opened for writing or reading; false when
  // the mode or times cannot be set.
  bool ApplyTo(int inFd) const;
};

// Removes what is at inName in inFolderFd so that a new entry can take its place.
// False when that is a folder, which is never replaced.
bool MakeRoom(int inFolderFd, const char* inName);

// Creates inName in inFolderFd as a new, empty, private file (never following or
// reusing what was there) and returns its descriptor, or -1 with errno set.
int CreateFileAt(int inFolderFd, const char* inName);

}  // namespace veltomark_pkl
