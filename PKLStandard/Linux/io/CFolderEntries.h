// Listing an open folder by descriptor, for the walks that remove, copy and sweep
// trees relative to their parents' descriptors. Any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace veltomark_pkl {

struct CFolderEntry {
  std::string name;
  unsigned char type;  // d_type: DT_DIR, DT_REG, DT_LNK, ... or DT_UNKNOWN
};

// The entries of the folder open at inFolder, without "." and "..", in the order the
// file system gives. The listing goes through a descriptor of its own, so inFolder's
// position and flags stay as they are. Nothing, with errno, when it cannot be read.
std::optional<std::vector<CFolderEntry>> ReadFolderEntries(int inFolder);

}  // namespace veltomark_pkl
