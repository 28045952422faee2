// A libarchive reader opened on a byte source the way the library reads every
// archive: gzip is inflated here with every member's CRC-32 and length checked (our
// own multi-member files on several threads, any other gzip as one stream), and so
// are our own zstd frames, every frame's bounds and checksum checked; other
// input goes through the filters libarchive implements itself, never one that would
// start an outside program; a head of zeros over data is damage, not an empty
// archive. The unpacker and the lister both read through it, so they accept and
// refuse the same input. One object per reading, on one thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "PKLStandard/Common/CFailure.h"
#include "PKLStandard/Common/CNonCopyable.h"
#include "PKLStandard/Linux/archive/CArchiveHandles.h"
#include "PKLStandard/Linux/io/CByteSource.h"

namespace veltomark_pkl {

class CGzipInput;
class CFrameFormat;
class CParallelFrameInput;

class CArchiveInput : CNonCopyable {
 public:
  // inSource stays owned by the caller and must outlive this object. inLabel names
  // the archive in failures (its path).
  CArchiveInput(const CByteSource& inSource, std::string inLabel);
  ~CArchiveInput();

  // Opens the reader; false with the failure recorded when the input cannot be read
  // or is no archive the library takes.
  bool Open(CFailure& outFailure);
  archive* Reader() const { return m_Reader.get(); }

  // Reads what the archive reader left unread (compressed data goes on after an
  // archive's end) and tells whether it was undamaged to its end.
  bool Finish(CFailure& outFailure);

  // Records the reader's error as the archive's damage (or the source's read error).
  void RecordReaderFailure(CFailure& outFailure) const;

  const std::string& Label() const { return m_Label; }

 private:
  static la_ssize_t ReadPlain(archive*, void* inSelf, const void** outBuffer);
  static la_int64_t SkipPlain(archive*, void* inSelf, la_int64_t inRequest);
  static la_int64_t SeekPlain(archive*, void* inSelf, la_int64_t inOffset, int inWhence);

  const CByteSource& m_Source;
  std::string m_Label;
  CArchiveReader m_Reader;
  std::unique_ptr<CFrameFormat> m_Format;
  std::unique_ptr<CParallelFrameInput> m_Members;
  std::unique_ptr<CGzipInput> m_Stream;
  std::uint64_t m_Position = 0;  // of plain input
  std::vector<unsigned char> m_Buffer;
};

}  // namespace veltomark_pkl
