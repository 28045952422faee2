#include "PKLStandard/Linux/archive/CArchiveGzipStreams.h"

#include <cerrno>

#include "PKLStandard/Linux/gzip/CParallelGzipInput.h"
#include "PKLStandard/Linux/gzip/CParallelGzipWriter.h"

namespace veltomark_pkl {

namespace {

la_ssize_t ReadMembers(archive* inReader, void* inInput, const void** outBuffer) {
  ssize_t got = static_cast<CParallelGzipInput*>(inInput)->Read(outBuffer);
  if (got < 0) archive_set_error(inReader, EILSEQ, "damaged compressed data");
  return got;
}

la_ssize_t WriteMembers(archive*, void* inOutput, const void* inData, size_t inLength) {
  return static_cast<CParallelGzipWriter*>(inOutput)->Write(inData, inLength)
             ? static_cast<la_ssize_t>(inLength)
             : -1;
}

}  // namespace

int OpenArchiveReaderOn(archive* inReader, CParallelGzipInput& inInput) {
  return archive_read_open(inReader, &inInput, nullptr, &ReadMembers, nullptr);
}

int OpenArchiveWriterOn(archive* inWriter, CParallelGzipWriter& inOutput) {
  return archive_write_open2(inWriter, &inOutput, nullptr, &WriteMembers, nullptr, nullptr);
}

}  // namespace veltomark_pkl
