// The SHA-256 of a whole file, and of a container from the archive it holds. Any thread.
#pragma once

#include <optional>
#include <string>

#include "PKLStandard/Linux/crypto/CSha256.h"
#include "PKLStandard/Linux/io/CByteSource.h"

namespace veltomark_pkl {

// The digest of the content of the file open on inFd, from its start; nothing when a
// read fails, with outReason naming the error.
std::optional<CSha256Digest> CSha256OfDescriptor(int inFd, std::string& outReason);

// The digest of the regular file at inPath (a final symbolic link is not followed);
// nothing, with "path: reason" in outReason, when it is not a regular file or cannot
// be read.
std::optional<CSha256Digest> CSha256OfFile(const std::string& inPath, std::string& outReason);

// The digest of all of inSource's bytes (a byte range of a file, for one); nothing,
// with the reason, when a read fails or the source ends before its length.
std::optional<CSha256Digest> CSha256OfSource(const CByteSource& inSource, std::string& outReason);

// The digest of a container as stored, from the archive it holds as inArchive reads it
// (the rotation undone): the archive's bytes after the first block, then the first
// block (a container of at most one block is the archive itself). Reads inArchive
// from its start to its end; any thread, beside other readers of the same source.
std::optional<CSha256Digest> CSha256OfContainer(const CByteSource& inArchive,
                                                std::string& outReason);

}  // namespace veltomark_pkl
