// Writes archive entries into one destination folder through descriptors, never by
// path from the current folder and never through a symbolic link: every folder on an
// entry's way is opened relative to its parent with O_NOFOLLOW, starting at the
// destination, and made when missing. Folders' modes and times are applied at
// Close(), deepest first, after their content is in. Modes are applied exactly (no
// umask) without set-user-ID and set-group-ID bits; owners only when asked (root);
// only user.* extended attributes. The process's umask and current folder are never
// touched, so that any number of writers may run on different threads. One thread
// per object.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <string>
#include <unordered_map>
#include <vector>

#include "PKLStandard/Common/CNonCopyable.h"
#include "PKLStandard/Linux/CArchiveHandles.h"

namespace veltomark_pkl {

class CSecureWriter : CNonCopyable {
 public:
  enum class CResult { Written, Refused, Failed };

  // inRootFd (a folder) stays owned by the caller and must outlive the writer.
  CSecureWriter(int inRootFd, bool inRestoreOwner);
  ~CSecureWriter();

  // Writes the entry at inPath (relative, cleaned: no "", "." or ".." component), with
  // its data read from inReader. inHardlink, when not empty, is the cleaned relative
  // path of the hard link's target. Refused: what would replace a folder by something
  // else, reach through a link, or is not a file, folder or link. Failed: an error of
  // the file system (a full disk) or of the reader; the caller should stop.
  CResult Write(archive* inReader, archive_entry* inEntry, const std::string& inPath,
                const std::string& inHardlink, const std::atomic<bool>* inCancel);

  // Applies the folders' modes and times. False when any of that failed.
  bool Close();

 private:
  struct CFolderFixup {
    std::string path;
    mode_t mode;
    struct timespec times[2];
  };

  // The folder at inPath ("" is the root), opened with O_PATH; owned by the cache.
  // -1 when it is missing (and inCreate is false), or not a real folder.
  // Descriptors stay valid until the next TrimCache(), called only between entries.
  int OpenFolder(const std::string& inPath, bool inCreate);
  void TrimCache();
  // Removes what is at inName in inFolderFd so that a new entry can take its place;
  // false when that is a folder.
  bool MakeRoom(int inFolderFd, const char* inName);
  CResult WriteFile(archive* inReader, archive_entry* inEntry, int inFolderFd, const char* inName,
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
  void ApplyOwnerAndXattrs(archive_entry* inEntry, int inFd);
  static void EntryTimes(archive_entry* inEntry, struct timespec outTimes[2]);
  static mode_t SafeMode(archive_entry* inEntry);

  int m_Root;
  bool m_RestoreOwner;
  std::unordered_map<std::string, int> m_Folders;
  std::vector<CFolderFixup> m_Fixups;
};

}  // namespace veltomark_pkl
