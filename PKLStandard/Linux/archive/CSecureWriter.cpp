/*
 * Turns archive entries into files, folders and links below one root descriptor. Write() checks
 * the path limits, then WriteEntry() settles the order against files still in the pool, opens the
 * parent folder and branches by kind of entry. File data either goes straight from the reader to
 * disk or is read into memory and queued as a pool job; folders are made at once and leave a fixup
 * behind. The first error number stays in m_Error, while the returned result tells the caller
 * whether to go on. Close() must come last, to wait for the pool and apply the fixups.
 */
#include "PKLStandard/Linux/archive/CSecureWriter.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "PKLStandard/Linux/archive/CFileWriterPool.h"
#include "PKLStandard/Linux/io/CWriteAll.h"

namespace veltomark_pkl {

namespace {

// Open folders kept for the next entries at most; the cache is emptied when it grows
// past its size, which the descriptor limit may make smaller.
constexpr size_t MAX_CACHED_FOLDERS = 256;
// Descriptors left for everything else while unpacking: the archive, the writers'
// open files, the walk's own, the caller's.
constexpr long RESERVED_DESCRIPTORS = 24;

// For "a/b/c" this is "a/b"; for "c" it is empty, which OpenFolder() takes as the root. The view
// points into inPath and must not outlive it.
std::string_view ParentOf(std::string_view inPath) {
  size_t slash = inPath.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : inPath.substr(0, slash);
}

const char* NameOf(const std::string& inPath) {
  size_t slash = inPath.rfind('/');
  return inPath.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

bool Cancelled(const std::atomic<bool>* inCancel) {
  return inCancel && inCancel->load(std::memory_order_relaxed);
}

// Descriptors this process may still open under its soft limit.
long SpareDescriptors() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return static_cast<long>(MAX_CACHED_FOLDERS) * 4;
  long open = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir)) ++open;
    closedir(dir);
    open -= 3;  // ".", ".." and the folder's own descriptor
  }
  return static_cast<long>(limit.rlim_cur) - open;
}

}  // namespace

// At most 1024 components pass, since "a/b/c" counts two slashes for three components. An empty
// path passes too, which Write() relies on for entries without a hard link target.
bool CSecureWriter::WithinLimits(const std::string& inPath) {
  return inPath.size() <= MAX_PATH_LENGTH &&
         static_cast<size_t>(std::count(inPath.begin(), inPath.end(), '/')) < MAX_PATH_DEPTH;
}

// To be called straight after the failing call, before anything else changes errno. m_Error keeps
// the first error, but the result is classified by the current one.
CSecureWriter::CResult CSecureWriter::FromErrno() {
  if (m_Error == 0) m_Error = errno;
  return errno == ENOSPC || errno == EDQUOT || errno == EIO || errno == EMFILE || errno == ENFILE ||
                 errno == ENOMEM
             ? CResult::Failed
             : CResult::Refused;
}

CSecureWriter::CResult CSecureWriter::FailedWithErrno() {
  // EIO replaces a zero errno because an Error() of 0 tells the extractor that the reader was at
  // fault.
  if (m_Error == 0) m_Error = errno != 0 ? errno : EIO;
  return CResult::Failed;
}

CSecureWriter::CFolderBudget CSecureWriter::FolderBudget() {
  // With a limit of 1024 and 10 descriptors open, spare is (1014 - 24) / 2 = 495, giving 256
  // cached folders and 495 pending files. With a limit of 40 and 20 open it is -2, and both are
  // raised to 1.
  long spare = (SpareDescriptors() - RESERVED_DESCRIPTORS) / 2;
  CFolderBudget budget;
  budget.cachedFolders = static_cast<size_t>(std::clamp<long>(spare, 1, MAX_CACHED_FOLDERS));
  budget.pendingFiles = static_cast<size_t>(std::max<long>(spare, 1));
  return budget;
}

namespace {}  // namespace

CSecureWriter::CSecureWriter(int inRootFd, bool inRestoreOwner, unsigned inWriterThreads)
    : m_Root(std::make_shared<const CFolderHandle>(inRootFd, false)),
      m_RestoreOwner(inRestoreOwner),
      m_Budget(FolderBudget()) {
  if (inWriterThreads > 0)
    m_Pool = std::make_unique<CFileWriterPool>(inWriterThreads, m_Budget.pendingFiles);
}

CSecureWriter::~CSecureWriter() = default;

CSecureWriter::CFolder CSecureWriter::OpenFolder(std::string_view inPath, bool inCreate) {
  if (inPath.empty()) return m_Root;
  // From the nearest folder on the way that is open already (or the root), one
  // component at a time, holding only the folder reached so far.
  CFolder folder = m_Root;
  size_t from = 0;
  // Cuts the path from its end until a cached folder turns up. For "a/b/c/d" with "a/b" cached,
  // from becomes 4 and only "c" and "d" are opened below; with nothing cached, from stays 0 and
  // the walk starts at the root.
  for (size_t end = inPath.size();;) {
    auto it = m_Folders.find(inPath.substr(0, end));
    if (it != m_Folders.end()) {
      if (end == inPath.size()) return it->second;
      folder = it->second;
      from = end + 1;
      break;
    }
    size_t slash = end == 0 ? std::string_view::npos : inPath.rfind('/', end - 1);
    if (slash == std::string_view::npos) break;
    end = slash;
  }
  // O_NOFOLLOW with O_PATH opens a link itself, which O_DIRECTORY then refuses.
  const int flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  while (from < inPath.size()) {
    size_t end = std::min(inPath.find('/', from), inPath.size());
    const std::string name(inPath.substr(from, end - from));
    int fd = openat(folder->fd, name.c_str(), flags);
    if (fd < 0 && errno == ENOENT && inCreate) {
      // EEXIST is no error here: something else may have made the name since the first openat. The
      // second openat decides whether it is a real folder.
      if (mkdirat(folder->fd, name.c_str(), 0755) != 0 && errno != EEXIST) return nullptr;
      fd = openat(folder->fd, name.c_str(), flags);
    }
    if (fd < 0) return nullptr;
    folder = std::make_shared<const CFolderHandle>(fd, true);
    from = end + 1;
  }
  m_Folders.emplace(std::string(inPath), folder);
  return folder;
}

void CSecureWriter::TrimCache() {
  if (m_Folders.size() >= m_Budget.cachedFolders) m_Folders.clear();
}

bool CSecureWriter::Drain() {
  if (!m_Pool) return true;
  CFileWriterPool::COutcome outcome = m_Pool->Drain();
  m_PoolRefused = outcome.refused;
  if (m_Error == 0) m_Error = outcome.error;
  return !outcome.failed;
}

CSecureWriter::CResult CSecureWriter::CopyData(archive* inReader, archive_entry* inEntry, int inFd,
                                               const std::atomic<bool>* inCancel) {
  const void* block;
  size_t size;
  la_int64_t offset;
  off_t end = 0;
  while (true) {
    if (Cancelled(inCancel)) return CResult::Failed;
    int rc = archive_read_data_block(inReader, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) break;
    // m_Error is left alone for a reader error or a cancellation, so that Error() does not blame
    // the file system.
    if (rc < ARCHIVE_WARN || offset < 0) return CResult::Failed;
    if (size == 0) continue;
    if (!WriteAllAt(inFd, static_cast<const char*>(block), size, offset)) return FailedWithErrno();
    // The highest offset written so far. With an entry size of 10000 and a last block of 512 bytes
    // at 4096 it is 4608, and the ftruncate below extends the file to 10000.
    end = std::max<off_t>(end, offset + static_cast<off_t>(size));
  }
  // A sparse file may end in a hole.
  if (archive_entry_size_is_set(inEntry) && archive_entry_size(inEntry) > end &&
      ftruncate(inFd, archive_entry_size(inEntry)) != 0)
    return FailedWithErrno();
  return CResult::Written;
}

bool CSecureWriter::ReadData(archive* inReader, archive_entry* inEntry, std::vector<char>& outData,
                             const std::atomic<bool>* inCancel) {
  // Zero-filled so that holes, for which no block arrives, read as zeros. WriteFile() has already
  // checked that the size is set, not negative and within the pool's limit, which bounds this
  // allocation.
  outData.assign(static_cast<size_t>(archive_entry_size(inEntry)), '\0');
  const void* block;
  size_t size;
  la_int64_t offset;
  while (true) {
    if (Cancelled(inCancel)) return false;
    int rc = archive_read_data_block(inReader, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) return true;
    // The offset is checked first so that the subtraction cannot wrap. With 100 bytes expected, a
    // block of 20 at offset 90 fails, as only 10 remain.
    if (rc < ARCHIVE_WARN || offset < 0 || static_cast<size_t>(offset) > outData.size() ||
        size > outData.size() - static_cast<size_t>(offset))
      return false;
    if (size) std::memcpy(outData.data() + offset, block, size);
  }
}

// Takes over inFd and closes it whether or not the copy succeeded. Metadata follows the data,
// because writing would change the modification time again. The result of close counts too, since
// some file systems report a write error only then.
CSecureWriter::CResult CSecureWriter::FinishFile(archive* inReader, archive_entry* inEntry,
                                                 int inFd, const std::atomic<bool>* inCancel) {
  CResult result = CopyData(inReader, inEntry, inFd, inCancel);
  if (result == CResult::Written &&
      !CEntryMetadata::FromEntry(inEntry, m_RestoreOwner).ApplyTo(inFd))
    result = FailedWithErrno();
  if (close(inFd) != 0) result = FailedWithErrno();
  return result;
}

CSecureWriter::CResult CSecureWriter::WriteFile(archive* inReader, archive_entry* inEntry,
                                                const CFolder& inFolder, const std::string& inPath,
                                                const char* inName,
                                                const std::atomic<bool>* inCancel) {
  // The first files are written on this thread: starting a writer thread pays only
  // for an archive of many files, not for the few of a small one.
  constexpr unsigned FILES_BEFORE_THE_POOL = 8;
  // The count rises only when there is a pool, and the ninth file is the first that may go to it.
  // Larger files and those without a stated size are streamed below, which bounds the memory of a
  // job.
  if (m_Pool && ++m_FilesWritten > FILES_BEFORE_THE_POOL && archive_entry_size_is_set(inEntry) &&
      archive_entry_size(inEntry) >= 0 &&
      archive_entry_size(inEntry) <= static_cast<la_int64_t>(CFileWriterPool::MAX_FILE_SIZE)) {
    CFileWriterPool::CJob job;
    // The reader is one sequential stream, so the data is taken from it here and only the writing
    // moves to another thread. Written therefore means queued; the real outcome comes through
    // Drain().
    if (!ReadData(inReader, inEntry, job.data, inCancel)) return CResult::Failed;
    job.folder = inFolder;
    job.path = inPath;
    job.name = inName;
    job.metadata = CEntryMetadata::FromEntry(inEntry, m_RestoreOwner);
    m_Pool->Submit(std::move(job));
    return CResult::Written;
  }
  int fd = CreateFileAt(inFolder->fd, inName);
  if (fd < 0) return FromErrno();
  return FinishFile(inReader, inEntry, fd, inCancel);
}

CSecureWriter::CResult CSecureWriter::WriteFolder(archive_entry* inEntry, const std::string& inPath,
                                                  int inFolderFd, const char* inName) {
  // Made private first, so that content goes in whatever the final mode; the mode
  // and times follow at Close().
  if (mkdirat(inFolderFd, inName, 0700) != 0) {
    // An existing folder is kept along with its content. Anything else of that name is unlinked,
    // and for a symbolic link that removes the link, not what it points to.
    if (errno != EEXIST) return FromErrno();
    struct stat st;
    if (fstatat(inFolderFd, inName, &st, AT_SYMLINK_NOFOLLOW) != 0) return CResult::Refused;
    if (!S_ISDIR(st.st_mode)) {
      if (unlinkat(inFolderFd, inName, 0) != 0 || mkdirat(inFolderFd, inName, 0700) != 0)
        return CResult::Refused;
    }
  }
  CFolderFixup fixup{inPath, CEntryMetadata::FromEntry(inEntry, m_RestoreOwner)};
  int fd = openat(inFolderFd, inName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return CResult::Refused;
  fixup.metadata.ApplyOwnerAndXattrs(fd);
  close(fd);
  m_Fixups.push_back(std::move(fixup));
  return CResult::Written;
}

CSecureWriter::CResult CSecureWriter::WriteSymlink(archive_entry* inEntry, int inFolderFd,
                                                   const char* inName) {
  const char* target = archive_entry_symlink(inEntry);
  if (!target) return CResult::Refused;
  if (symlinkat(target, inFolderFd, inName) != 0) {
    if (errno != EEXIST) return FromErrno();
    if (!MakeRoom(inFolderFd, inName)) return CResult::Refused;
    if (symlinkat(target, inFolderFd, inName) != 0) return FromErrno();
  }
  CEntryMetadata metadata = CEntryMetadata::FromEntry(inEntry, m_RestoreOwner);
  if (m_RestoreOwner)
    (void)!fchownat(inFolderFd, inName, metadata.uid, metadata.gid, AT_SYMLINK_NOFOLLOW);
  utimensat(inFolderFd, inName, metadata.times, AT_SYMLINK_NOFOLLOW);
  return CResult::Written;
}

CSecureWriter::CResult CSecureWriter::WriteHardlink(archive* inReader, archive_entry* inEntry,
                                                    int inFolderFd, const char* inName,
                                                    const std::string& inTarget,
                                                    const std::atomic<bool>* inCancel) {
  // The target's folders are opened the same way, so the target is inside the
  // destination and reached through no link.
  CFolder targetFolder = OpenFolder(ParentOf(inTarget), false);
  if (!targetFolder) return CResult::Refused;
  const char* targetName = NameOf(inTarget);
  struct stat target, existing;
  if (fstatat(targetFolder->fd, targetName, &target, AT_SYMLINK_NOFOLLOW) != 0 ||
      S_ISDIR(target.st_mode))
    return CResult::Refused;
  // If the name already is the target's file, as with an entry linking to itself, making room for
  // the link could remove the only name of the data. It is then left in place.
  bool same = fstatat(inFolderFd, inName, &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
              existing.st_dev == target.st_dev && existing.st_ino == target.st_ino;
  if (!same) {
    if (!MakeRoom(inFolderFd, inName)) return CResult::Refused;
    if (linkat(targetFolder->fd, targetName, inFolderFd, inName, 0) != 0) return FromErrno();
  }
  // An entry without data ends here. Otherwise the truncation and the new data show under every
  // name of the file, which is one more reason why WriteEntry() drains the pool before a hard
  // link.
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
  if (!WithinLimits(inPath) || !WithinLimits(inHardlink)) return CResult::Refused;
  try {
    return WriteEntry(inReader, inEntry, inPath, inHardlink, inCancel);
  } catch (const std::bad_alloc&) {
    // Memory ran out (a huge entry): the caller stops, and cleans up, as for a full disk.
    return CResult::Failed;
  }
}

CSecureWriter::CResult CSecureWriter::WriteEntry(archive* inReader, archive_entry* inEntry,
                                                 const std::string& inPath,
                                                 const std::string& inHardlink,
                                                 const std::atomic<bool>* inCancel) {
  // Order matters where an entry meets a file still being written: a link to it, a
  // replacement of it, or an entry below it.
  if (m_Pool && (!inHardlink.empty() || m_Pool->IsPending(inPath)) && !Drain())
    return CResult::Failed;
  TrimCache();
  CFolder folder = OpenFolder(ParentOf(inPath), true);
  if (!folder) return FromErrno();
  const char* name = NameOf(inPath);
  // Tested before the type, since the switch below would write a hard link entry as a file of its
  // own.
  if (!inHardlink.empty())
    return WriteHardlink(inReader, inEntry, folder->fd, name, inHardlink, inCancel);
  switch (archive_entry_filetype(inEntry)) {
    case AE_IFREG:
      return WriteFile(inReader, inEntry, folder, inPath, name, inCancel);
    case AE_IFDIR:
      return WriteFolder(inEntry, inPath, folder->fd, name);
    case AE_IFLNK:
      return WriteSymlink(inEntry, folder->fd, name);
    default:
      return CResult::Refused;
  }
}

CSecureWriter::CResult CSecureWriter::Close() {
  // The pool goes first: a file created later would change its folder's times again, and a final
  // mode without write permission could keep it out.
  bool failed = !Drain();
  bool refused = m_PoolRefused;
  // Deepest first, so that a folder's time is set after everything inside it.
  std::stable_sort(m_Fixups.begin(), m_Fixups.end(),
                   [](const CFolderFixup& a, const CFolderFixup& b) {
                     // "a/b/c" with two slashes comes before "a" with none, so a parent that loses
                     // its search permission cannot block the folders below it. The stable sort
                     // keeps two entries for the same folder in archive order, so the later one
                     // wins.
                     return std::count(a.path.begin(), a.path.end(), '/') >
                            std::count(b.path.begin(), b.path.end(), '/');
                   });
  for (const CFolderFixup& fixup : m_Fixups) {
    TrimCache();
    // No folder is created at this stage. One that has gone or been replaced counts as a refusal,
    // and the others still get their modes and times.
    CFolder parent = OpenFolder(ParentOf(fixup.path), false);
    int fd = parent ? openat(parent->fd, NameOf(fixup.path),
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                    : -1;
    if (fd < 0) {
      refused = true;
      continue;
    }
    if (fchmod(fd, fixup.metadata.mode) != 0 || futimens(fd, fixup.metadata.times) != 0) {
      FailedWithErrno();
      failed = true;
    }
    close(fd);
  }
  m_Fixups.clear();
  return failed ? CResult::Failed : refused ? CResult::Refused : CResult::Written;
}

}  // namespace veltomark_pkl
