// Writes archive entries into one destination folder through descriptors, never by
// path from the current folder and never through a symbolic link: every folder on an
// entry's way is opened relative to its parent with O_NOFOLLOW, starting at the
// destination, and made when missing. Small files are handed to a CFileWriterPool
// while later entries are read; anything touching a path still being written, and
// every hard link, waits for it. Folders' modes and times are applied at Close(),
// deepest first, after their content is in. Entry paths longer or deeper than the
// limits below are refused, so memory and the walk stay bounded whatever the archive
// names; folders kept open, and files waiting for the pool, are bounded by the
// descriptors the process may still open (RLIMIT_NOFILE). Modes are applied exactly (no umask)
// without set-user-ID and set-group-ID bits; owners only when asked (root); only
// user.* extended attributes. The process's umask and current folder are never
// touched, so that any number of writers may run on different threads. The owner
// calls from one thread.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "PKLStandard/Common/CNonCopyable.h"
#include "PKLStandard/Linux/archive/CArchiveHandles.h"
#include "PKLStandard/Linux/archive/CDiskEntry.h"

namespace veltomark_pkl {

class CFileWriterPool;

class CSecureWriter : CNonCopyable {
 public:
  enum class CResult { Written, Refused, Failed };

  // The longest entry path (bytes, cleaned), and the most components, that are
  // written: a folder of the system's longest path name, however it is split.
  static constexpr size_t MAX_PATH_LENGTH = 4096;
  static constexpr size_t MAX_PATH_DEPTH = 1024;
  // Whether the cleaned relative path is short and shallow enough to be written.
  static bool WithinLimits(const std::string& inPath);

  // How many folders to keep open, and files to let wait for the pool, with the
  // descriptors the process may still open now: half each of what is spare after a
  // reserve, at least one.
  struct CFolderBudget {
    size_t cachedFolders;
    size_t pendingFiles;
  };
  static CFolderBudget FolderBudget();

  // inRootFd (a folder) stays owned by the caller and must outlive the writer.
  // inWriterThreads 0 writes every file on the calling thread.
  CSecureWriter(int inRootFd, bool inRestoreOwner, unsigned inWriterThreads);
  ~CSecureWriter();

  // Writes the entry at inPath (relative, cleaned: no "", "." or ".." component), with
  // its data read from inReader. inHardlink, when not empty, is the cleaned relative
  // path of the hard link's target. Refused: what would replace a folder by something
  // else, reach through a link, is not a file, folder or link, or whose path (or
  // target) is past the limits. Failed: an error of the file system (a full disk, no
  // descriptor left), of the reader, or memory running out; the caller should stop.
  // Never throws. A file handed to the pool reports at Close().
  CResult Write(archive* inReader, archive_entry* inEntry, const std::string& inPath,
                const std::string& inHardlink, const std::atomic<bool>* inCancel);

  // Waits for the pool, then applies the folders' modes and times. Written when all
  // of that and every file handed over succeeded.
  CResult Close();

  // The errno of the first file-system error met (a full disk, a refused
  // permission), 0 when none was: a failure without one came from the reader.
  int Error() const { return m_Error; }

 private:
  struct CFolderFixup {
    std::string path;
    CEntryMetadata metadata;
  };
  using CFolder = std::shared_ptr<const CFolderHandle>;
  // Looks folders up by a part of a path without copying it.
  struct CPathHash {
    using is_transparent = void;
    size_t operator()(std::string_view inPath) const {
      return std::hash<std::string_view>()(inPath);
    }
  };

  CResult WriteEntry(archive* inReader, archive_entry* inEntry, const std::string& inPath,
                     const std::string& inHardlink, const std::atomic<bool>* inCancel);
  // The folder at inPath ("" is the root); null when it is missing (and inCreate is
  // false) or not a real folder. Only the folder asked for is cached; the cache is
  // trimmed between entries.
  CFolder OpenFolder(std::string_view inPath, bool inCreate);
  void TrimCache();
  bool Drain();
  // Records errno as the writer's error, then classifies it: a full disk, an I/O
  // error or no descriptor or memory left fails the whole unpacking, anything else
  // refuses the one entry.
  CResult FromErrno();
  // Records errno (EIO when there is none) and fails.
  CResult FailedWithErrno();
  CResult WriteFile(archive* inReader, archive_entry* inEntry, const CFolder& inFolder,
                    const std::string& inPath, const char* inName,
                    const std::atomic<bool>* inCancel);
  CResult WriteFolder(archive_entry* inEntry, const std::string& inPath, int inFolderFd,
                      const char* inName);
  CResult WriteSymlink(archive_entry* inEntry, int inFolderFd, const char* inName);
  CResult WriteHardlink(archive* inReader, archive_entry* inEntry, int inFolderFd,
                        const char* inName, const std::string& inTarget,
                        const std::atomic<bool>* inCancel);
  // Writes the data and metadata of an opened file and closes it.
  CResult FinishFile(archive* inReader, archive_entry* inEntry, int inFd,
                     const std::atomic<bool>* inCancel);
  CResult CopyData(archive* inReader, archive_entry* inEntry, int inFd,
                   const std::atomic<bool>* inCancel);
  // Reads the whole (small) content into outData; false on a reader error.
  bool ReadData(archive* inReader, archive_entry* inEntry, std::vector<char>& outData,
                const std::atomic<bool>* inCancel);

  CFolder m_Root;
  bool m_RestoreOwner;
  CFolderBudget m_Budget;
  std::unique_ptr<CFileWriterPool> m_Pool;
  bool m_PoolRefused = false;
  unsigned m_FilesWritten = 0;
  int m_Error = 0;
  std::unordered_map<std::string, CFolder, CPathHash, std::equal_to<>> m_Folders;
  std::vector<CFolderFixup> m_Fixups;
};

}  // namespace veltomark_pkl
