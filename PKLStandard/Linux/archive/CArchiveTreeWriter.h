// Writes a folder tree into an open libarchive writer as entries below one top-level
// name: regular files with their content, folders (empty ones too), symbolic links
// as links, hard links as links to the first path seen, fifos and device nodes as
// such; modes, modification times and user.* extended attributes. Sockets are
// skipped. Entries go in name order with owner and group 0 and no names for them, so
// that the same tree always gives the same archive, whoever packs it. Walks with
// descriptors relative to each folder and never follows a link below the top. One
// object per call, on any thread.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "PKLStandard/Common/CNonCopyable.h"
#include "PKLStandard/Linux/archive/CArchiveHandles.h"

namespace veltomark_pkl {

class CArchiveTreeWriter : CNonCopyable {
 public:
  // inArchive stays owned by the caller. The file (device, inode) inSkip is left out,
  // so that an archive written inside the folder it archives does not archive itself.
  // A modification time later than inLatestTime, when given, is written as that time.
  CArchiveTreeWriter(archive* inArchive, dev_t inSkipDevice, ino_t inSkipInode,
                     std::optional<time_t> inLatestTime = std::nullopt);

  // Writes the folder inFolder as inTopName and everything below it. False as soon as
  // anything cannot be read or written.
  bool Write(const std::string& inFolder, const std::string& inTopName);

 private:
  bool WriteFolder(int inFolderFd, const std::string& inName, const struct stat& inStat);
  bool WriteChild(int inParentFd, const char* inChild, const std::string& inName);
  bool WriteFile(int inParentFd, const char* inChild, const std::string& inName,
                 const struct stat& inStat);
  bool WriteHeader(archive_entry* inEntry);
  static void AddUserXattrs(int inFd, archive_entry* inEntry);
  CArchiveEntry NewEntry(const std::string& inName, const struct stat& inStat) const;

  archive* m_Archive;
  dev_t m_SkipDevice;
  ino_t m_SkipInode;
  std::optional<time_t> m_LatestTime;
  std::map<std::pair<dev_t, ino_t>, std::string> m_Links;
  std::vector<char> m_Buffer;
};

}  // namespace veltomark_pkl
