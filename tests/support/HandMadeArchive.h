// Archives written entry by entry with libarchive's writer, which stores names,
// kinds and links exactly as given: the hostile and damaged inputs of the archive
// and payload tests.
#pragma once

#include <archive_entry.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace pkltest {

struct Entry {
  mode_t type;
  std::string name;
  std::string content;   // regular files
  std::string link;      // symbolic link target
  std::string hardlink;  // hard link target (the entry's type is then a file)
  mode_t mode = 0644;
};

Entry File(const std::string& inName, const std::string& inContent, mode_t inMode = 0644);
Entry Folder(const std::string& inName, mode_t inMode = 0755);
Entry Symlink(const std::string& inName, const std::string& inTarget);
Entry Hardlink(const std::string& inName, const std::string& inTarget,
               const std::string& inContent = "");
// A device node (1, 3 for a character device), fifo or socket.
Entry Special(mode_t inType, const std::string& inName);

enum class ArchiveFormat {
  pax,     // names converted from the locale, as tar tools write them today
  gnutar,  // names stored byte for byte, whatever they hold
};

// Writes the entries to inPath, optionally gzip-compressed; a header the writer
// does not take fails the calling test.
void MakeArchive(const std::string& inPath, const std::vector<Entry>& inEntries,
                 bool inGzip = false, ArchiveFormat inFormat = ArchiveFormat::pax);

}  // namespace pkltest
