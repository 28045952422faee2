#include "PKLStandard/Linux/archive/CArchiveTreeWriter.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "PKLStandard/Linux/io/CFolderEntries.h"
#include "PKLStandard/Linux/io/CPath.h"
#include "PKLStandard/Linux/io/CUniqueFd.h"

namespace veltomark_pkl {

namespace {

// Read size for file content: large enough that system calls cost nothing next to
// compression, small enough to stay in the cache.
constexpr size_t READ_BLOCK = 128 * 1024;

}  // namespace

CArchiveTreeWriter::CArchiveTreeWriter(archive* inArchive, dev_t inSkipDevice, ino_t inSkipInode,
                                       std::optional<time_t> inLatestTime)
    : m_Archive(inArchive),
      m_SkipDevice(inSkipDevice),
      m_SkipInode(inSkipInode),
      m_LatestTime(inLatestTime) {}

bool CArchiveTreeWriter::Write(const std::string& inFolder, const std::string& inTopName) {
  m_Buffer.resize(READ_BLOCK);
  // The top may itself be a link to a folder: it is followed, like a path given on a
  // command line. Nothing below it is.
  int fd = open(inFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  CUniqueFd closer(fd);
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  return WriteFolder(fd, inTopName, st);
}

CArchiveEntry CArchiveTreeWriter::NewEntry(const std::string& inName,
                                           const struct stat& inStat) const {
  CArchiveEntry entry(archive_entry_new());
  if (!entry) return entry;
  archive_entry_copy_pathname(entry.get(), inName.c_str());
  archive_entry_copy_stat(entry.get(), &inStat);
  // Who packed the tree is no part of it: unpacking as root gives root's files.
  archive_entry_set_uid(entry.get(), 0);
  archive_entry_set_gid(entry.get(), 0);
  if (m_LatestTime && inStat.st_mtime >= *m_LatestTime)
    archive_entry_set_mtime(entry.get(), *m_LatestTime, 0);
  // Only the modification time is kept; access and change times would make every
  // archive of the same tree differ.
  archive_entry_unset_atime(entry.get());
  archive_entry_unset_ctime(entry.get());
  archive_entry_unset_birthtime(entry.get());
  if (!S_ISREG(inStat.st_mode)) archive_entry_set_size(entry.get(), 0);
  return entry;
}

bool CArchiveTreeWriter::WriteHeader(archive_entry* inEntry) {
  // ARCHIVE_WARN is -20: a warning still counts as written, while ARCHIVE_FAILED (-25) and
  // ARCHIVE_FATAL (-30) stop the walk.
  return archive_write_header(m_Archive, inEntry) >= ARCHIVE_WARN;
}

void CArchiveTreeWriter::AddUserXattrs(int inFd, archive_entry* inEntry) {
  ssize_t length = flistxattr(inFd, nullptr, 0);
  if (length <= 0) return;
  std::vector<char> names(static_cast<size_t>(length));
  length = flistxattr(inFd, names.data(), names.size());
  if (length <= 0) return;
  std::vector<char> value;
  // Names lie back to back, each ended by a NUL: for "user.a" and "user.bc" at goes 0, 7, 15.
  for (size_t at = 0; at < static_cast<size_t>(length);) {
    const char* name = names.data() + at;
    at += std::strlen(name) + 1;
    if (std::strncmp(name, "user.", 5) != 0) continue;
    ssize_t size = fgetxattr(inFd, name, nullptr, 0);
    if (size < 0) continue;
    value.resize(static_cast<size_t>(size));
    size = fgetxattr(inFd, name, value.data(), value.size());
    if (size < 0) continue;
    archive_entry_xattr_add_entry(inEntry, name, value.data(), static_cast<size_t>(size));
  }
}

bool CArchiveTreeWriter::WriteFolder(int inFolderFd, const std::string& inName,
                                     const struct stat& inStat) {
  CArchiveEntry entry = NewEntry(inName, inStat);
  if (!entry) return false;
  AddUserXattrs(inFolderFd, entry.get());
  if (!WriteHeader(entry.get())) return false;

  std::optional<std::vector<CFolderEntry>> entries = ReadFolderEntries(inFolderFd);
  if (!entries) return false;
  std::vector<std::string> children;
  for (CFolderEntry& entry : *entries) children.push_back(std::move(entry.name));
  std::sort(children.begin(), children.end());
  for (const std::string& child : children) {
    if (!WriteChild(inFolderFd, child.c_str(), PKLPathByAppendingComponent(inName, child)))
      return false;
  }
  return true;
}

bool CArchiveTreeWriter::WriteChild(int inParentFd, const char* inChild,
                                    const std::string& inName) {
  struct stat st;
  if (fstatat(inParentFd, inChild, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (st.st_dev == m_SkipDevice && st.st_ino == m_SkipInode) return true;
  if (S_ISSOCK(st.st_mode)) return true;
  if (S_ISDIR(st.st_mode)) {
    int fd = openat(inParentFd, inChild, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    CUniqueFd closer(fd);
    // closer keeps this folder open until its subtree is written, so the walk holds a descriptor
    // for each level of depth.
    return WriteFolder(fd, inName, st);
  }
  if (S_ISREG(st.st_mode)) return WriteFile(inParentFd, inChild, inName, st);

  CArchiveEntry entry = NewEntry(inName, st);
  if (!entry) return false;
  if (S_ISLNK(st.st_mode)) {
    // One byte more than lstat said, so that a link that grew meanwhile is noticed.
    size_t capacity = static_cast<size_t>(std::max<off_t>(st.st_size, 0)) + 1;
    std::vector<char> target(capacity + 1);
    // readlinkat adds no terminator, hence the second spare byte. For a size of 5 capacity is 6: a
    // length of 5 passes, 6 is refused because the target may have been cut.
    ssize_t length = readlinkat(inParentFd, inChild, target.data(), capacity);
    if (length < 0 || static_cast<size_t>(length) >= capacity) return false;
    target[static_cast<size_t>(length)] = '\0';
    archive_entry_copy_symlink(entry.get(), target.data());
  }
  // Fifos and devices get here without being opened, so a fifo with no writer cannot block the
  // walk.
  return WriteHeader(entry.get());
}

bool CArchiveTreeWriter::WriteFile(int inParentFd, const char* inChild, const std::string& inName,
                                   const struct stat& inStat) {
  CArchiveEntry entry = NewEntry(inName, inStat);
  if (!entry) return false;
  if (inStat.st_nlink > 1) {
    // The map keeps the archive name, top folder included. If Data/a and Data/b share an inode,
    // Data/a is stored with its content and Data/b as a link to "Data/a" with size 0.
    auto [it, first] = m_Links.try_emplace({inStat.st_dev, inStat.st_ino}, inName);
    if (!first) {
      archive_entry_copy_hardlink(entry.get(), it->second.c_str());
      archive_entry_set_size(entry.get(), 0);
      return WriteHeader(entry.get());
    }
  }
  int fd = openat(inParentFd, inChild, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  CUniqueFd closer(fd);
  struct stat now;
  // The name may have been given to another file since fstatat; the header's size and mode
  // describe the earlier one, so a different inode or device fails.
  if (fstat(fd, &now) != 0 || now.st_ino != inStat.st_ino || now.st_dev != inStat.st_dev)
    return false;
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  AddUserXattrs(fd, entry.get());
  if (!WriteHeader(entry.get())) return false;

  // Exactly the size in the header is written; a file that shrank while it was read
  // fails rather than leaving zeros in the archive.
  off_t left = inStat.st_size;
  // 300000 bytes take reads of at most 131072, 131072 and 37856. Bytes added to the file after its
  // stat are left out; an end of file before left reaches 0 is a failure.
  while (left > 0) {
    size_t want = static_cast<size_t>(std::min<off_t>(left, static_cast<off_t>(m_Buffer.size())));
    ssize_t got = read(fd, m_Buffer.data(), want);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    if (archive_write_data(m_Archive, m_Buffer.data(), static_cast<size_t>(got)) != got)
      return false;
    left -= got;
  }
  return archive_write_finish_entry(m_Archive) >= ARCHIVE_WARN;
}

}  // namespace veltomark_pkl
