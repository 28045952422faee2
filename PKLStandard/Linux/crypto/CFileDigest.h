// The SHA-256 of a whole file, read from start to end. Any thread.
#pragma once

#include <optional>
#include <string>

#include "PKLStandard/Linux/crypto/CSha256.h"

namespace veltomark_pkl {

// The digest of the content of the file open on inFd, from its start; nothing when a
// read fails, with outReason naming the error.
std::optional<CSha256Digest> CSha256OfDescriptor(int inFd, std::string& outReason);

// The digest of the regular file at inPath (a final symbolic link is not followed);
// nothing, with "path: reason" in outReason, when it is not a regular file or cannot
// be read.
std::optional<CSha256Digest> CSha256OfFile(const std::string& inPath, std::string& outReason);

}  // namespace veltomark_pkl
