// Connects libarchive to the parallel frame reader and writer (gzip members, zstd
// frames): a reader takes its bytes from a CParallelFrameInput, a writer hands its
// bytes to a CParallelFrameWriter. The frame objects must outlive the libarchive
// object's reads or writes.
#pragma once

#include "PKLStandard/Linux/archive/CArchiveHandles.h"

namespace veltomark_pkl {

class CParallelFrameInput;
class CParallelFrameWriter;

// archive_read_open / archive_write_open2 on the given stream; ARCHIVE_OK on success.
int OpenArchiveReaderOn(archive* inReader, CParallelFrameInput& inInput);
int OpenArchiveWriterOn(archive* inWriter, CParallelFrameWriter& inOutput);

}  // namespace veltomark_pkl
