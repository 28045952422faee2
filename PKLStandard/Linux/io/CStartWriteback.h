// Starting a file's writeback: its dirty pages (all of them, or those of a byte range)
// are sent to disk asynchronously, so that a later flush (fsync, syncfs) has little left
// to wait for. Nothing is promised until that flush, which reports any failure; this
// call waits for nothing.
#pragma once

#include <fcntl.h>

namespace veltomark_pkl {

inline void CStartWriteback(int inFd, off_t inOffset = 0, off_t inLength = 0) {
  sync_file_range(inFd, inOffset, inLength, SYNC_FILE_RANGE_WRITE);
}

}  // namespace veltomark_pkl
