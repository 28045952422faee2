// Making a folder together with the folders above it that are missing (mkdir -p).
// Works on folder descriptors, so the process's current folder is never changed;
// any thread.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <string>

namespace veltomark_pkl {

// Makes inPath and every missing folder on the way with permission bits inMode less
// the umask; links on the way are followed as in any path. An absolute path starts at the
// root folder, a relative one at the folder inStart (AT_FDCWD: the current folder).
// Stops at the first component that can be neither made nor entered, so nothing is
// made in the wrong place. True when inPath is a folder at the end; false otherwise,
// with errno saying why (ENOENT for an empty path).
bool MakeFolders(const std::string& inPath, int inStart = AT_FDCWD, mode_t inMode = 0777);

}  // namespace veltomark_pkl
