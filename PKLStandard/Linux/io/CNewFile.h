// A new file written whole: made where nothing stands yet (never through a link, never
// over a file already there), filled, and taken away again when it cannot be written
// whole. Any thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace veltomark_pkl {

struct CNewFileOptions {
  // The file gets inMode as it stands instead of inMode less the umask.
  bool exactMode = false;
  // The content reaches the disk (fsync) before the call returns.
  bool flushed = false;
};

// Writes inBytes to a new file at inPath with mode inMode. False at the first failure,
// with errno saying why (EEXIST when anything, a link too, stands at inPath), and then
// nothing of this call is left at inPath.
bool WriteNewFile(const std::string& inPath, std::string_view inBytes, mode_t inMode,
                  CNewFileOptions inOptions = {});

}  // namespace veltomark_pkl
