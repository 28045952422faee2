#include "PKLStandard/Linux/archive/CGzipInput.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace veltomark_pkl {

namespace {

// Read and inflate sizes. Unpacking 7,700 files (225 MB) took the same time, within
// the machine's noise of about 10 %, with 16 KiB to 256 KiB; 1 MiB was slower.
constexpr size_t IN_BLOCK = 128 * 1024;
constexpr size_t OUT_BLOCK = 128 * 1024;

}  // namespace

CGzipInput::CGzipInput(const CByteSource& inSource)
    : m_Source(inSource), m_In(IN_BLOCK), m_Out(OUT_BLOCK) {
  // 16 + 15: a gzip wrapper with the largest window; zlib checks CRC and length.
  m_StreamReady = inflateInit2(&m_Stream, 16 + MAX_WBITS) == Z_OK;
  m_Stream.next_in = m_In.data();
  m_Stream.avail_in = 0;
}

CGzipInput::~CGzipInput() {
  if (m_StreamReady) inflateEnd(&m_Stream);
}

bool CGzipInput::LooksLikeGzip(const unsigned char* inBytes, size_t inLength) {
  return inLength >= 3 && inBytes[0] == 0x1f && inBytes[1] == 0x8b && inBytes[2] == 8;
}

int CGzipInput::Open(archive* inReader) {
  if (!m_StreamReady) return ARCHIVE_FATAL;
  return archive_read_open(inReader, this, nullptr, &CGzipInput::ReadCallback, nullptr);
}

bool CGzipInput::Finish() {
  const void* ignored;
  while (!m_Done) {
    if (Read(nullptr, &ignored) < 0) return false;
  }
  return !m_Failed;
}

la_ssize_t CGzipInput::ReadCallback(archive* inReader, void* inSelf, const void** outBuffer) {
  return static_cast<CGzipInput*>(inSelf)->Read(inReader, outBuffer);
}

la_ssize_t CGzipInput::Fail(archive* inReader, const char* inWhat) {
  if (inReader) archive_set_error(inReader, EILSEQ, "%s", inWhat);
  m_Done = true;
  m_Failed = true;
  return -1;
}

// Moves the unread input to the front and reads more behind it. False on a read
// error; m_InputEnded tells the end of the file.
bool CGzipInput::Fill() {
  if (m_InputEnded) return true;
  size_t kept = m_Stream.avail_in;
  if (kept) std::memmove(m_In.data(), m_Stream.next_in, kept);
  m_Stream.next_in = m_In.data();
  ssize_t got = m_Source.ReadAt(m_In.data() + kept, m_In.size() - kept, m_Position);
  if (got < 0) return false;
  if (got == 0) m_InputEnded = true;
  m_Position += static_cast<std::uint64_t>(got);
  m_Stream.avail_in = static_cast<uInt>(kept + static_cast<size_t>(got));
  return true;
}

la_ssize_t CGzipInput::Read(archive* inReader, const void** outBuffer) {
  *outBuffer = m_Out.data();
  if (m_Done) return 0;
  m_Stream.next_out = m_Out.data();
  m_Stream.avail_out = static_cast<uInt>(m_Out.size());
  while (m_Stream.avail_out == m_Out.size()) {
    if (m_AtMemberStart) {
      if (m_Stream.avail_in < 2 && !m_InputEnded && !Fill()) return Fail(inReader, "read error");
      if (m_Stream.avail_in == 0) {
        if (!m_SeenMember) return Fail(inReader, "empty gzip file");
        m_Done = true;
        return 0;
      }
      if (m_Stream.avail_in < 2 || m_Stream.next_in[0] != 0x1f || m_Stream.next_in[1] != 0x8b) {
        // Not another member: only zero padding may follow the last one.
        if (!m_SeenMember) return Fail(inReader, "not gzip");
        do {
          if (std::any_of(m_Stream.next_in, m_Stream.next_in + m_Stream.avail_in,
                          [](unsigned char c) { return c != 0; }))
            return Fail(inReader, "trailing garbage after gzip data");
          m_Stream.avail_in = 0;
          if (!Fill()) return Fail(inReader, "read error");
        } while (m_Stream.avail_in > 0);
        m_Done = true;
        return 0;
      }
      m_AtMemberStart = false;
    }
    if (m_Stream.avail_in == 0) {
      if (!Fill()) return Fail(inReader, "read error");
      if (m_Stream.avail_in == 0) return Fail(inReader, "truncated gzip data");
    }
    int rc = inflate(&m_Stream, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      m_SeenMember = true;
      m_AtMemberStart = true;
      if (inflateReset(&m_Stream) != Z_OK) return Fail(inReader, "inflate reset failed");
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      return Fail(inReader, "damaged gzip data");
    }
  }
  return static_cast<la_ssize_t>(m_Out.size() - m_Stream.avail_out);
}

}  // namespace veltomark_pkl
