// Copying a file, a symbolic link or a folder tree into a new place: the one tree copy
// behind CPKLUtil::Copy and the packager's staging. Walks by descriptors (openat,
// O_NOFOLLOW), so a link below the top is copied as a link and never followed, and
// the process's current folder is never used beyond a relative argument. Any thread.
#pragma once

#include <sys/stat.h>

#include <string>

namespace veltomark_pkl {

struct CTreeCopyOptions {
  // Regular files are hard-linked to the source where the file system allows it, and
  // copied where not. For a copy that is only read and then removed.
  bool hardLinks = false;
  // Extended attributes go with each item where the destination takes them; a file
  // system without them, or a name space reserved to the administrator, is no error.
  bool extendedAttributes = false;
  // Set-user-ID and set-group-ID bits are kept. Off, only permission bits (and a
  // folder's sticky bit) are: the copy's owner may not be the source's.
  bool setIdBits = false;
  // Device nodes, fifos and sockets are made anew (mknod); off, they are a failure.
  bool specialFiles = false;
  // A mode or times the destination refuses (a FAT file system has no modes) fail the
  // copy; off, the copy goes on with what the destination keeps.
  bool attributesMustHold = false;
  // A folder (by device and inode) that is left out wherever it is met.
  bool skip = false;
  dev_t skipDevice = 0;
  ino_t skipInode = 0;
};

// Where a copy failed: the source path of the item, whether the failure was on the
// destination's side, and errno; or that the item was a special file not to copy.
struct CTreeCopyFailure {
  std::string path;
  bool atDestination = false;
  int error = 0;
  bool specialFile = false;
};

// Copies the item inFromName of the folder inFromFolder (not followed when it is a
// link, except with inFollowTop for a folder given through a link) to inToName of
// inToFolder, which must not exist. A name may be a path below its folder, and a
// folder may be AT_FDCWD. Contents first, then modes and times, so that a read-only
// source folder still fills and the times stay. True when all was copied; false at
// the first failure, described in outFailure (its path starts with inFromName). What
// was made so far stays: the caller removes it.
bool CopyTreeAt(int inFromFolder, const std::string& inFromName, int inToFolder,
                const std::string& inToName, const CTreeCopyOptions& inOptions,
                CTreeCopyFailure& outFailure, bool inFollowTop = false);

}  // namespace veltomark_pkl
