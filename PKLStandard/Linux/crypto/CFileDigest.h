// The SHA-256 of a whole file, and of a container from the archive it holds. Any thread.
#pragma once

#include <optional>
#include <string>

#include "PKLStandard/Common/CResult.h"
#include "PKLStandard/Linux/crypto/CSha256.h"
#include "PKLStandard/Linux/io/CByteSource.h"

namespace veltomark_pkl {

// The digest of the content of the file open on inFd, from its start; the read's
// failure (no context) when it fails.
CResult<CSha256Digest> CSha256OfDescriptor(int inFd);

// The digest of the regular file at inPath (a final symbolic link is not followed);
// the failure (context: inPath; ENODEV for what is not a regular file) when it cannot
// be read.
CResult<CSha256Digest> CSha256OfFile(const std::string& inPath);

// The digest of all of inSource's bytes (a byte range of a file, for one); the failure
// (no context; EIO, detail said, when the source ends before its length) when a read
// fails.
CResult<CSha256Digest> CSha256OfSource(const CByteSource& inSource);

// The digest of a container as stored, from the archive it holds as inArchive reads it
// (the rotation undone): the archive's bytes after the first block, then the first
// block (a container of at most one block is the archive itself). Reads inArchive
// from its start to its end; any thread, beside other readers of the same source.
// Fails as CSha256OfSource.
CResult<CSha256Digest> CSha256OfContainer(const CByteSource& inArchive);

}  // namespace veltomark_pkl
