// Writing a whole buffer to a descriptor: the one loop that goes on after short
// writes and interruptions. Any thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string_view>

namespace veltomark_pkl {

// Writes all inLength bytes of inData at the descriptor's current position. True when
// every byte was written; false at the first error, with errno saying why (ENOSPC for
// a full disk), and then an unknown part of the bytes may have been written.
bool WriteAll(int inFd, const void* inData, std::size_t inLength);
bool WriteAll(int inFd, std::string_view inText);

// The same at the file offset inOffset (pwrite), leaving the descriptor's position
// alone.
bool WriteAllAt(int inFd, const void* inData, std::size_t inLength, off_t inOffset);

}  // namespace veltomark_pkl
