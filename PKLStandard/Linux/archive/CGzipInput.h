// Feeds a libarchive reader the inflated bytes of a gzip file (any byte source), one member after
// another, checking every member's CRC-32 and length (libarchive's own gzip filter
// checks neither, so damaged content would pass unnoticed). Trailing zero bytes
// after the last member are allowed; anything else after it is damage. Memory is
// bounded by two fixed buffers. One object per reader, used on the reader's thread.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "PKLStandard/Common/CNonCopyable.h"
#include "PKLStandard/Linux/archive/CArchiveHandles.h"
#include "PKLStandard/Linux/io/CByteSource.h"

namespace veltomark_pkl {

class CGzipInput : CNonCopyable {
 public:
  // inSource stays owned by the caller and must outlive the reader's use of this
  // object.
  explicit CGzipInput(const CByteSource& inSource);
  ~CGzipInput();

  // True when the bytes start like a gzip member.
  static bool LooksLikeGzip(const unsigned char* inBytes, size_t inLength);

  // Opens inReader on this input; the object must outlive inReader's reads.
  int Open(archive* inReader);

  // Reads what the reader left unread (an archive's end comes before the end of the
  // compressed data) and tells whether the gzip data ended cleanly and undamaged.
  bool Finish();

 private:
  static la_ssize_t ReadCallback(archive* inReader, void* inSelf, const void** outBuffer);
  la_ssize_t Read(archive* inReader, const void** outBuffer);
  bool Fill();
  la_ssize_t Fail(archive* inReader, const char* inWhat);

  const CByteSource& m_Source;
  std::uint64_t m_Position = 0;
  z_stream m_Stream = {};
  bool m_StreamReady = false;
  bool m_AtMemberStart = true;
  bool m_SeenMember = false;
  bool m_InputEnded = false;
  bool m_Done = false;
  bool m_Failed = false;
  std::vector<unsigned char> m_In;
  std::vector<unsigned char> m_Out;
};

}  // namespace veltomark_pkl
