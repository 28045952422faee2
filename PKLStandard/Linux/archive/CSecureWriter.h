// Writes archive entries into one destination folder through descriptors, never by
// path from the current folder and never through a symbolic link: every folder on an
// entry's way is opened relative to its parent with O_NOFOLLOW, starting at the
// destination, and made when missing. Small files are handed to a CFileWriterPool
// while later entries are read; anything touching a path still being written, and
// every hard link, waits for it. Folders' modes and times are applied at Close(),
// deepest first, after their content is in. Modes are applied exactly (no umask)
// without set-user-ID and set-group-ID bits; owners only when asked (root); only
// user.* extended attributes. The process's umask and current folder are never
// touched, so that any number of writers may run on different threads. The owner
// calls from one thread.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <memory>
#include <string>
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

  // inRootFd (a folder) stays owned by the caller and must outlive the writer.
  // inWriterThreads 0 writes every file on the calling thread.
  CSecureWriter(int inRootFd, bool inRestoreOwner, unsigned inWriterThreads);
  ~CSecureWriter();

  // Writes the entry at inPath (relative, cleaned: no "", "." or ".." component), with
  // its data read from inReader. inHardlink, when not empty, is the cleaned relative
  // path of the hard link's target. Refused: what would replace a folder by something
  // else, reach through a link, or is not a file, folder or link. Failed: an error of
  // the file system (a full disk) or of the reader; the caller should stop. A file
  // handed to the pool reports at Close().
  CResult Write(archive* inReader, archive_entry* inEntry, const std::string& inPath,
                const std::string& inHardlink, const std::atomic<bool>* inCancel);

  // Waits for the pool, then applies the folders' modes and times. Written when all
  // of that and every file handed over succeeded.
  CResult Close();

 private:
  struct CFolderFixup {
    std::string path;
    CEntryMetadata metadata;
  };
  using CFolder = std::shared_ptr<const CFolderHandle>;

  // The folder at inPath ("" is the root); null when it is missing (and inCreate is
  // false) or not a real folder. Cached; the cache is trimmed between entries.
  CFolder OpenFolder(const std::string& inPath, bool inCreate);
  void TrimCache();
  bool Drain();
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
  std::unique_ptr<CFileWriterPool> m_Pool;
  bool m_PoolRefused = false;
  unsigned m_FilesWritten = 0;
  std::unordered_map<std::string, CFolder> m_Folders;
  std::vector<CFolderFixup> m_Fixups;
};

}  // namespace veltomark_pkl
