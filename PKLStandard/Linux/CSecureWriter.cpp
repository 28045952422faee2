/*
 * Each entry goes through Write, which finds or makes the parent folder through a cache of open
 * descriptors and then dispatches to one routine per kind of entry. Regular files, and hard links
 * that carry data, end in a shared step that copies the blocks and then sets the metadata. Folders
 * only queue their mode and times, so Close has to be called once after the last entry for these
 * to take effect. Results separate an entry that is turned down from an error that should end the
 * run.
 */
#include "PKLStandard/Linux/CSecureWriter.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace veltomark_pkl {

namespace {

// Open folders kept for the next entries; the cache is emptied when it grows past this.
constexpr size_t MAX_CACHED_FOLDERS = 256;

// "a/b/c" gives "a/b", and "c" gives the empty string, which OpenFolder takes for the root.
std::string ParentOf(const std::string& inPath) {
  size_t slash = inPath.rfind('/');
  return slash == std::string::npos ? std::string() : inPath.substr(0, slash);
}

// Points into inPath's own buffer, so the string must stay alive and unchanged while the name is
// used.
const char* NameOf(const std::string& inPath) {
  size_t slash = inPath.rfind('/');
  return inPath.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

// pwrite may store fewer bytes than asked, so the loop advances data, length and offset together
// until nothing is left. An interrupted call is repeated; a return of 0 counts as failure, since
// it would otherwise loop forever.
bool WriteAll(int inFd, const char* inData, size_t inLength, off_t inOffset) {
  while (inLength > 0) {
    ssize_t n = pwrite(inFd, inData, inLength, inOffset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    inData += n;
    inLength -= static_cast<size_t>(n);
    inOffset += n;
  }
  return true;
}

}  // namespace

CSecureWriter::CSecureWriter(int inRootFd, bool inRestoreOwner)
    : m_Root(inRootFd), m_RestoreOwner(inRestoreOwner) {}

// Closes the cached folders but not m_Root, which is the caller's. Queued folder modes and times
// are not applied here.
CSecureWriter::~CSecureWriter() {
  for (auto& [path, fd] : m_Folders) close(fd);
}

int CSecureWriter::OpenFolder(const std::string& inPath, bool inCreate) {
  if (inPath.empty()) return m_Root;
  auto it = m_Folders.find(inPath);
  if (it != m_Folders.end()) return it->second;
  // Recursion walks up to the nearest cached ancestor: for "a/b/c" it asks for "a/b", then "a",
  // then the root, and opens downwards on the way back. Each level is cached, but a failure is
  // not, so a folder missing now can still be made by a later entry.
  int parent = OpenFolder(ParentOf(inPath), inCreate);
  if (parent < 0) return -1;
  const char* name = NameOf(inPath);
  // O_NOFOLLOW with O_PATH opens a link itself, which O_DIRECTORY then refuses.
  const int flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = openat(parent, name, flags);
  if (fd < 0 && errno == ENOENT && inCreate) {
    // EEXIST is accepted because something else may have made the name since the first openat; the
    // second openat decides whether it is a real folder.
    if (mkdirat(parent, name, 0755) != 0 && errno != EEXIST) return -1;
    fd = openat(parent, name, flags);
  }
  if (fd < 0) return -1;
  m_Folders.emplace(inPath, fd);
  return fd;
}

void CSecureWriter::TrimCache() {
  if (m_Folders.size() < MAX_CACHED_FOLDERS) return;
  for (auto& [path, fd] : m_Folders) close(fd);
  m_Folders.clear();
}

bool CSecureWriter::MakeRoom(int inFolderFd, const char* inName) {
  struct stat st;
  if (fstatat(inFolderFd, inName, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (S_ISDIR(st.st_mode)) return false;
  // Without AT_REMOVEDIR unlinkat does not remove folders, so the cached descriptors keep matching
  // their paths. A symbolic link is removed itself, not what it points to.
  return unlinkat(inFolderFd, inName, 0) == 0;
}

// Keeps the sticky bit: 04755 becomes 0755, while 01777 stays 01777.
mode_t CSecureWriter::SafeMode(archive_entry* inEntry) {
  return static_cast<mode_t>(archive_entry_perm(inEntry)) & 07777 & ~(S_ISUID | S_ISGID);
}

// A time the archive lacks is left alone through UTIME_OMIT, except that a missing access time
// takes the modification time. With only a modification time of 1000, both become 1000.
void CSecureWriter::EntryTimes(archive_entry* inEntry, struct timespec outTimes[2]) {
  outTimes[0] = {0, UTIME_OMIT};
  outTimes[1] = {0, UTIME_OMIT};
  if (archive_entry_atime_is_set(inEntry))
    outTimes[0] = {archive_entry_atime(inEntry), archive_entry_atime_nsec(inEntry)};
  if (archive_entry_mtime_is_set(inEntry)) {
    outTimes[1] = {archive_entry_mtime(inEntry), archive_entry_mtime_nsec(inEntry)};
    if (!archive_entry_atime_is_set(inEntry)) outTimes[0] = outTimes[1];
  }
}

void CSecureWriter::ApplyOwnerAndXattrs(archive_entry* inEntry, int inFd) {
  if (m_RestoreOwner) {
    // Best effort, as for any metadata the file system may not hold.
    (void)!fchown(inFd, static_cast<uid_t>(archive_entry_uid(inEntry)),
                  static_cast<gid_t>(archive_entry_gid(inEntry)));
  }
  if (archive_entry_xattr_reset(inEntry) == 0) return;
  const char* name;
  const void* value;
  size_t size;
  while (archive_entry_xattr_next(inEntry, &name, &value, &size) == ARCHIVE_OK) {
    if (std::strncmp(name, "user.", 5) == 0) fsetxattr(inFd, name, value, size, 0);
  }
}

CSecureWriter::CResult CSecureWriter::CopyData(archive* inReader, archive_entry* inEntry, int inFd,
                                               const std::atomic<bool>* inCancel) {
  const void* block;
  size_t size;
  la_int64_t offset;
  // Highest offset written so far. If the last block ends at 4096 and the entry's size is 10000,
  // the ftruncate below extends the file to 10000; it never shortens it.
  off_t end = 0;
  while (true) {
    if (inCancel && inCancel->load(std::memory_order_relaxed)) return CResult::Failed;
    int rc = archive_read_data_block(inReader, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN || offset < 0) return CResult::Failed;
    if (size == 0) continue;
    if (!WriteAll(inFd, static_cast<const char*>(block), size, offset)) return CResult::Failed;
    end = std::max<off_t>(end, offset + static_cast<off_t>(size));
  }
  // A sparse file may end in a hole.
  if (archive_entry_size_is_set(inEntry) && archive_entry_size(inEntry) > end &&
      ftruncate(inFd, archive_entry_size(inEntry)) != 0)
    return CResult::Failed;
  return CResult::Written;
}

CSecureWriter::CResult CSecureWriter::WriteFile(archive* inReader, archive_entry* inEntry,
                                                int inFolderFd, const char* inName,
                                                const std::atomic<bool>* inCancel) {
  // O_EXCL makes sure the data goes into a newly made file. An existing one is unlinked rather
  // than truncated, so other hard links to it keep their content. Mode 0600 holds until FinishFile
  // sets the final one.
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = openat(inFolderFd, inName, flags, 0600);
  if (fd < 0 && errno == EEXIST) {
    if (!MakeRoom(inFolderFd, inName)) return CResult::Refused;
    fd = openat(inFolderFd, inName, flags, 0600);
  }
  if (fd < 0) return errno == ENOSPC || errno == EDQUOT ? CResult::Failed : CResult::Refused;
  return FinishFile(inReader, inEntry, fd, inCancel);
}

CSecureWriter::CResult CSecureWriter::FinishFile(archive* inReader, archive_entry* inEntry,
                                                 int inFd, const std::atomic<bool>* inCancel) {
  CResult result = CopyData(inReader, inEntry, inFd, inCancel);
  if (result == CResult::Written) {
    // Metadata follows the data because writing would change the modification time again. The mode
    // comes after the extended attributes, since a read-only mode could stop them from being set.
    ApplyOwnerAndXattrs(inEntry, inFd);
    struct timespec times[2];
    EntryTimes(inEntry, times);
    if (fchmod(inFd, SafeMode(inEntry)) != 0 || futimens(inFd, times) != 0)
      result = CResult::Failed;
  }
  // Closed whatever the result, as the descriptor belongs to this method; close itself can report
  // a delayed write error.
  if (close(inFd) != 0) result = CResult::Failed;
  return result;
}

CSecureWriter::CResult CSecureWriter::WriteFolder(archive_entry* inEntry, const std::string& inPath,
                                                  int inFolderFd, const char* inName) {
  // Made private first, so that content goes in whatever the final mode; the mode
  // and times follow at Close().
  if (mkdirat(inFolderFd, inName, 0700) != 0) {
    // An existing folder is kept with its content and takes the entry's metadata; anything else
    // with that name is replaced.
    if (errno != EEXIST) return errno == ENOSPC ? CResult::Failed : CResult::Refused;
    struct stat st;
    if (fstatat(inFolderFd, inName, &st, AT_SYMLINK_NOFOLLOW) != 0) return CResult::Refused;
    if (!S_ISDIR(st.st_mode)) {
      if (unlinkat(inFolderFd, inName, 0) != 0 || mkdirat(inFolderFd, inName, 0700) != 0)
        return CResult::Refused;
    }
  }
  // An O_PATH descriptor, as the cache holds, cannot be used for fchown, fsetxattr, fchmod or
  // futimens, hence a separate read-only one.
  int fd = openat(inFolderFd, inName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return CResult::Refused;
  ApplyOwnerAndXattrs(inEntry, fd);
  close(fd);
  CFolderFixup fixup{inPath, SafeMode(inEntry), {}};
  EntryTimes(inEntry, fixup.times);
  m_Fixups.push_back(std::move(fixup));
  return CResult::Written;
}

// The target text is stored as it stands, even if it leads outside: OpenFolder refuses to pass
// through a link, so later entries cannot follow it.
CSecureWriter::CResult CSecureWriter::WriteSymlink(archive_entry* inEntry, int inFolderFd,
                                                   const char* inName) {
  const char* target = archive_entry_symlink(inEntry);
  if (!target) return CResult::Refused;
  if (symlinkat(target, inFolderFd, inName) != 0) {
    if (errno != EEXIST || !MakeRoom(inFolderFd, inName) ||
        symlinkat(target, inFolderFd, inName) != 0)
      return errno == ENOSPC ? CResult::Failed : CResult::Refused;
  }
  if (m_RestoreOwner) {
    (void)!fchownat(inFolderFd, inName, static_cast<uid_t>(archive_entry_uid(inEntry)),
                    static_cast<gid_t>(archive_entry_gid(inEntry)), AT_SYMLINK_NOFOLLOW);
  }
  struct timespec times[2];
  EntryTimes(inEntry, times);
  utimensat(inFolderFd, inName, times, AT_SYMLINK_NOFOLLOW);
  return CResult::Written;
}

CSecureWriter::CResult CSecureWriter::WriteHardlink(archive* inReader, archive_entry* inEntry,
                                                    int inFolderFd, const char* inName,
                                                    const std::string& inTarget,
                                                    const std::atomic<bool>* inCancel) {
  // The target's folders are opened the same way, so the target is inside the
  // destination and reached through no link.
  int targetFolder = OpenFolder(ParentOf(inTarget), false);
  if (targetFolder < 0) return CResult::Refused;
  const char* targetName = NameOf(inTarget);
  struct stat target, existing;
  if (fstatat(targetFolder, targetName, &target, AT_SYMLINK_NOFOLLOW) != 0 ||
      S_ISDIR(target.st_mode))
    return CResult::Refused;
  // When both names already share one inode, making room could delete the file's last name, so the
  // link is left as it is.
  bool same = fstatat(inFolderFd, inName, &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
              existing.st_dev == target.st_dev && existing.st_ino == target.st_ino;
  if (!same) {
    if (!MakeRoom(inFolderFd, inName)) return CResult::Refused;
    if (linkat(targetFolder, targetName, inFolderFd, inName, 0) != 0)
      return errno == ENOSPC ? CResult::Failed : CResult::Refused;
  }
  // Without data the link is complete, and mode, owner and times stay those of the shared file.
  if (archive_entry_size(inEntry) <= 0 || !S_ISREG(target.st_mode)) return CResult::Written;
  // A link that carries data replaces the content of the file it shares.
  int fd = openat(inFolderFd, inName, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return CResult::Refused;
  return FinishFile(inReader, inEntry, fd, inCancel);
}

CSecureWriter::CResult CSecureWriter::Write(archive* inReader, archive_entry* inEntry,
                                            const std::string& inPath,
                                            const std::string& inHardlink,
                                            const std::atomic<bool>* inCancel) {
  // Trimming comes before any folder is opened, because the descriptors obtained below must stay
  // open until the entry is done.
  TrimCache();
  int folder = OpenFolder(ParentOf(inPath), true);
  if (folder < 0) return errno == ENOSPC ? CResult::Failed : CResult::Refused;
  const char* name = NameOf(inPath);
  // A hard link target takes precedence over the entry's file type.
  if (!inHardlink.empty())
    return WriteHardlink(inReader, inEntry, folder, name, inHardlink, inCancel);
  switch (archive_entry_filetype(inEntry)) {
    case AE_IFREG:
      return WriteFile(inReader, inEntry, folder, name, inCancel);
    case AE_IFDIR:
      return WriteFolder(inEntry, inPath, folder, name);
    case AE_IFLNK:
      return WriteSymlink(inEntry, folder, name);
    default:
      return CResult::Refused;
  }
}

bool CSecureWriter::Close() {
  // Deepest first, so that a folder's time is set after everything inside it.
  std::stable_sort(m_Fixups.begin(), m_Fixups.end(),
                   [](const CFolderFixup& a, const CFolderFixup& b) {
                     // Depth is the number of slashes: "a/b/c" (2) comes before "a" (0). Parents
                     // last also means a restrictive mode on a parent cannot block opening its
                     // children. The stable sort keeps repeated entries for one folder in archive
                     // order, so the last one wins.
                     return std::count(a.path.begin(), a.path.end(), '/') >
                            std::count(b.path.begin(), b.path.end(), '/');
                   });
  bool ok = true;
  for (const CFolderFixup& fixup : m_Fixups) {
    TrimCache();
    int parent = OpenFolder(ParentOf(fixup.path), false);
    int fd = parent < 0 ? -1
                        : openat(parent, NameOf(fixup.path),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // One folder that cannot be opened makes the result false, but the others still get their
    // modes and times.
    if (fd < 0) {
      ok = false;
      continue;
    }
    if (fchmod(fd, fixup.mode) != 0 || futimens(fd, fixup.times) != 0) ok = false;
    close(fd);
  }
  m_Fixups.clear();
  return ok;
}

}  // namespace veltomark_pkl
