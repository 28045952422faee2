#include "PKLStandard/Linux/archive/CArchiveFrameStreams.h"

#include <cerrno>

#include "PKLStandard/Linux/frames/CParallelFrameInput.h"
#include "PKLStandard/Linux/frames/CParallelFrameWriter.h"

namespace veltomark_pkl {

namespace {

la_ssize_t ReadFrames(archive* inReader, void* inInput, const void** outBuffer) {
  ssize_t got = static_cast<CParallelFrameInput*>(inInput)->Read(outBuffer);
  if (got < 0) archive_set_error(inReader, EILSEQ, "damaged compressed data");
  return got;
}

la_ssize_t WriteFrames(archive*, void* inOutput, const void* inData, size_t inLength) {
  return static_cast<CParallelFrameWriter*>(inOutput)->Write(inData, inLength)
             ? static_cast<la_ssize_t>(inLength)
             : -1;
}

}  // namespace

int OpenArchiveReaderOn(archive* inReader, CParallelFrameInput& inInput) {
  return archive_read_open(inReader, &inInput, nullptr, &ReadFrames, nullptr);
}

int OpenArchiveWriterOn(archive* inWriter, CParallelFrameWriter& inOutput) {
  return archive_write_open2(inWriter, &inOutput, nullptr, &WriteFrames, nullptr, nullptr);
}

}  // namespace veltomark_pkl
