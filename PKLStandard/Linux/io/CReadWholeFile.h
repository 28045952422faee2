// Reading a small file (a strings table, a /proc entry) whole, without the stream
// library. Any thread.
#pragma once

#include <optional>
#include <string>

namespace veltomark_pkl {

// The content of the file at inPath, read to its end (files whose size the kernel
// does not know, such as /proc entries, included); nothing when it cannot be opened
// or read.
std::optional<std::string> ReadWholeFile(const std::string& inPath);
// The same for a file already open, read from its current position.
std::optional<std::string> ReadWholeDescriptor(int inFd);

}  // namespace veltomark_pkl
