// Reads the archive held in a container (Info.datx, Data.datx) straight from the
// container file with libarchive, undoing the block rotation on the fly: no decoded
// copy is written anywhere. Used for listing; nothing is unpacked. One object per
// thread.
#pragma once

#include <functional>
#include <string>

namespace veltomark_pkl {

struct PKLPackArchiveEntry {
  std::string path;
  std::string symlinkTarget;   // for a symbolic link
  std::string hardlinkTarget;  // for a hard link to an earlier entry
  bool isFolder = false;
};

// Calls inVisit for every entry, in archive order. False, with a message, when the
// container cannot be read or the archive is damaged.
bool ReadPKLPackContainerArchive(const std::string& inContainer,
                                 const std::function<void(const PKLPackArchiveEntry&)>& inVisit,
                                 std::string& outError);

}  // namespace veltomark_pkl
