/*
 * Turns an archive entry's header into metadata that can be applied later through a descriptor,
 * and makes the fresh file it is applied to. The metadata is copied out of the entry, so a job can
 * carry it to another thread. Creating a file clears a non-folder out of the way first, and the
 * file stays private to its owner until the metadata sets the final mode.
 */
#include "PKLStandard/Linux/archive/CDiskEntry.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace veltomark_pkl {

CFolderHandle::~CFolderHandle() {
  if (owned) close(fd);
}

CEntryMetadata CEntryMetadata::FromEntry(archive_entry* inEntry, bool inRestoreOwner) {
  CEntryMetadata out;
  out.mode = static_cast<mode_t>(archive_entry_perm(inEntry)) & 07777 & ~(S_ISUID | S_ISGID);
  out.times[0] = {0, UTIME_OMIT};
  out.times[1] = {0, UTIME_OMIT};
  if (archive_entry_atime_is_set(inEntry))
    out.times[0] = {archive_entry_atime(inEntry), archive_entry_atime_nsec(inEntry)};
  if (archive_entry_mtime_is_set(inEntry)) {
    out.times[1] = {archive_entry_mtime(inEntry), archive_entry_mtime_nsec(inEntry)};
    // A known modification time also stands in for a missing access time; with neither set,
    // UTIME_OMIT leaves the file's own times alone.
    if (!archive_entry_atime_is_set(inEntry)) out.times[0] = out.times[1];
  }
  out.restoreOwner = inRestoreOwner;
  out.uid = static_cast<uid_t>(archive_entry_uid(inEntry));
  out.gid = static_cast<gid_t>(archive_entry_gid(inEntry));
  if (archive_entry_xattr_reset(inEntry) > 0) {
    const char* name;
    const void* value;
    size_t size;
    while (archive_entry_xattr_next(inEntry, &name, &value, &size) == ARCHIVE_OK) {
      if (std::strncmp(name, "user.", 5) == 0)
        out.xattrs.emplace_back(name, std::string(static_cast<const char*>(value), size));
    }
  }
  return out;
}

void CEntryMetadata::ApplyOwnerAndXattrs(int inFd) const {
  if (restoreOwner) (void)!fchown(inFd, uid, gid);
  for (const auto& [name, value] : xattrs)
    fsetxattr(inFd, name.c_str(), value.data(), value.size(), 0);
}

bool CEntryMetadata::ApplyTo(int inFd) const {
  // The owner first: changing it would clear mode bits set before.
  ApplyOwnerAndXattrs(inFd);
  return fchmod(inFd, mode) == 0 && futimens(inFd, times) == 0;
}

bool MakeRoom(int inFolderFd, const char* inName) {
  struct stat st;
  // Nothing at the name counts as room made. A symbolic link is looked at itself, so a link to a
  // folder is removed and the folder stays.
  if (fstatat(inFolderFd, inName, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (S_ISDIR(st.st_mode)) return false;
  return unlinkat(inFolderFd, inName, 0) == 0;
}

int CreateFileAt(int inFolderFd, const char* inName) {
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = openat(inFolderFd, inName, flags, 0600);
  if (fd < 0 && errno == EEXIST) {
    if (!MakeRoom(inFolderFd, inName)) {
      // The writer pool counts this errno as a refusal, since it is neither ENOSPC nor EDQUOT.
      errno = EISDIR;
      return -1;
    }
    fd = openat(inFolderFd, inName, flags, 0600);
  }
  return fd;
}

}  // namespace veltomark_pkl
