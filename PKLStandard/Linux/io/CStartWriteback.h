// Starting a file's writeback: its dirty pages are sent to disk asynchronously, so that a
// later flush (fsync, syncfs) has little left to wait for. Nothing is promised until that
// flush, which reports any failure; this call waits for nothing.
#pragma once

#include <fcntl.h>

namespace veltomark_pkl {

inline void CStartWriteback(int inFd) {
  sync_file_range(inFd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

}  // namespace veltomark_pkl
