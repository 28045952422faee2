// Connects libarchive to the multi-member gzip reader and writer: a reader takes its
// bytes from a CParallelGzipInput, a writer hands its bytes to a CParallelGzipWriter.
// The gzip objects must outlive the libarchive object's reads or writes.
#pragma once

#include "PKLStandard/Linux/archive/CArchiveHandles.h"

namespace veltomark_pkl {

class CParallelGzipInput;
class CParallelGzipWriter;

// archive_read_open / archive_write_open2 on the given stream; ARCHIVE_OK on success.
int OpenArchiveReaderOn(archive* inReader, CParallelGzipInput& inInput);
int OpenArchiveWriterOn(archive* inWriter, CParallelGzipWriter& inOutput);

}  // namespace veltomark_pkl
