#include "PKLStandard/Linux/archive/CArchiveInput.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "PKLStandard/Linux/archive/CArchiveFrameStreams.h"
#include "PKLStandard/Linux/archive/CGzipInput.h"
#include "PKLStandard/Linux/frames/CParallelFrameInput.h"
#include "PKLStandard/Linux/gzip/CGzipMember.h"
#include "PKLStandard/Linux/zstd/CZstdFrame.h"

namespace veltomark_pkl {

namespace {

// Bytes read at a time for input other than gzip.
constexpr size_t READ_BLOCK = 128 * 1024;

// A tar stream that opens with its end marker (two zero blocks) reads as a complete,
// empty archive. Real archives never start that way unless they are empty, so an
// input whose head is zeros but which holds data after it was damaged (its head
// overwritten): it must not pass as unpacked.
bool IsZeroedHeadOverData(const CByteSource& inSource) {
  constexpr std::uint64_t END_MARKER = 1024;
  std::vector<unsigned char> block(READ_BLOCK);
  for (std::uint64_t offset = 0; offset < inSource.Length();) {
    ssize_t got = inSource.ReadAt(block.data(), block.size(), offset);
    if (got <= 0) return false;
    for (ssize_t i = 0; i < got; ++i) {
      if (block[static_cast<size_t>(i)] != 0)
        return offset + static_cast<std::uint64_t>(i) >= END_MARKER;
    }
    offset += static_cast<std::uint64_t>(got);
  }
  return false;
}

// Whether inBlock starts with a tar header (POSIX ustar, pax or GNU) that the tar
// reader accepts: the "ustar" magic, and a checksum that matches the block summed with
// its checksum field counted as spaces, bytes taken unsigned or signed.
bool IsTarHeader(const unsigned char* inBlock, size_t inLength) {
  constexpr size_t BLOCK = 512;
  constexpr size_t CHECKSUM = 148;
  constexpr size_t CHECKSUM_LENGTH = 8;
  constexpr size_t MAGIC = 257;
  if (inLength < BLOCK || std::memcmp(inBlock + MAGIC, "ustar", 5) != 0) return false;
  size_t at = CHECKSUM;
  const size_t end = CHECKSUM + CHECKSUM_LENGTH;
  while (at < end && inBlock[at] == ' ') ++at;
  long recorded = 0;
  size_t digits = 0;
  for (; at < end && inBlock[at] >= '0' && inBlock[at] <= '7'; ++at, ++digits)
    recorded = recorded * 8 + (inBlock[at] - '0');
  if (digits == 0 || (at < end && inBlock[at] != ' ' && inBlock[at] != '\0')) return false;
  long unsignedSum = 0;
  long signedSum = 0;
  for (size_t i = 0; i < BLOCK; ++i) {
    unsigned char byte = (i >= CHECKSUM && i < end) ? ' ' : inBlock[i];
    unsignedSum += byte;
    signedSum += static_cast<signed char>(byte);
  }
  return recorded == unsignedSum || recorded == signedSum;
}

// Filters libarchive implements itself; those it would run an outside program for
// (lrzip, lzop, grzip) are left out, so that nothing is ever started.
bool SupportReadFilters(archive* inReader) {
  using CSupport = int (*)(archive*);
  const CSupport supports[] = {
      archive_read_support_filter_gzip, archive_read_support_filter_bzip2,
      archive_read_support_filter_xz,   archive_read_support_filter_lzma,
      archive_read_support_filter_lzip, archive_read_support_filter_zstd,
      archive_read_support_filter_lz4,  archive_read_support_filter_compress,
  };
  for (CSupport support : supports) {
    if (support(inReader) < ARCHIVE_WARN) return false;
  }
  return true;
}

}  // namespace

CArchiveInput::CArchiveInput(const CByteSource& inSource, std::string inLabel)
    : m_Source(inSource), m_Label(std::move(inLabel)) {}

CArchiveInput::~CArchiveInput() {
  // The reader goes first: it may still hold a gzip reader's buffer.
  m_Reader.reset();
}

void CArchiveInput::RecordReaderFailure(CFailure& outFailure) const {
  int error = m_Reader ? archive_errno(m_Reader.get()) : 0;
  const char* message = m_Reader ? archive_error_string(m_Reader.get()) : nullptr;
  // A read error of the file itself keeps its errno; anything else is damage.
  if (error == EIO || error == EACCES || error == EPERM) {
    outFailure.Set(error, m_Label);
    return;
  }
  outFailure.Set(EBADMSG, m_Label, message ? message : "not a readable archive");
}

la_ssize_t CArchiveInput::ReadPlain(archive* inReader, void* inSelf, const void** outBuffer) {
  auto* self = static_cast<CArchiveInput*>(inSelf);
  *outBuffer = self->m_Buffer.data();
  ssize_t got =
      self->m_Source.ReadAt(self->m_Buffer.data(), self->m_Buffer.size(), self->m_Position);
  if (got < 0) {
    archive_set_error(inReader, errno, "read error");
    return ARCHIVE_FATAL;
  }
  self->m_Position += static_cast<std::uint64_t>(got);
  return got;
}

la_int64_t CArchiveInput::SkipPlain(archive*, void* inSelf, la_int64_t inRequest) {
  auto* self = static_cast<CArchiveInput*>(inSelf);
  std::uint64_t left =
      self->m_Source.Length() - std::min(self->m_Position, self->m_Source.Length());
  std::uint64_t step =
      std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max<la_int64_t>(inRequest, 0)), left);
  self->m_Position += step;
  return static_cast<la_int64_t>(step);
}

// Zip reads its central directory at the end first.
la_int64_t CArchiveInput::SeekPlain(archive*, void* inSelf, la_int64_t inOffset, int inWhence) {
  auto* self = static_cast<CArchiveInput*>(inSelf);
  const auto length = static_cast<la_int64_t>(self->m_Source.Length());
  la_int64_t base = inWhence == SEEK_SET   ? 0
                    : inWhence == SEEK_CUR ? static_cast<la_int64_t>(self->m_Position)
                                           : length;
  la_int64_t target = base + inOffset;
  if (target < 0) return ARCHIVE_FATAL;
  self->m_Position = static_cast<std::uint64_t>(std::min(target, length));
  return static_cast<la_int64_t>(self->m_Position);
}

bool CArchiveInput::Open(CFailure& outFailure) {
  unsigned char magic[3];
  ssize_t got = m_Source.ReadAt(magic, sizeof magic, 0);
  if (got < 0) {
    outFailure.Set(errno, m_Label);
    return false;
  }
  bool gzip = got == sizeof magic && CGzipInput::LooksLikeGzip(magic, sizeof magic);

  m_Reader.reset(archive_read_new());
  if (!m_Reader) {
    outFailure.Set(ENOMEM, m_Label);
    return false;
  }
  bool tarOnly = false;
  if (gzip) {
    m_Format = std::make_unique<CGzipMemberFormat>();
  } else {
    m_Format = std::make_unique<CZstdFrameFormat>();
  }
  if (!CParallelFrameInput::Recognises(m_Source, *m_Format)) m_Format.reset();
  if (m_Format) {
    m_Members = std::make_unique<CParallelFrameInput>(m_Source, *m_Format);
    const unsigned char* head = nullptr;
    size_t headLength = 0;
    if (!m_Members->PeekFirst(&head, &headLength)) {
      outFailure.Set(EBADMSG, m_Label, "damaged compressed data");
      return false;
    }
    tarOnly = IsTarHeader(head, headLength);
  }
  // A tar stream, as Compress writes, needs only the tar reader: registering and
  // asking every other format would cost more than unpacking a small archive.
  if ((tarOnly ? archive_read_support_format_tar(m_Reader.get())
               : archive_read_support_format_all(m_Reader.get())) != ARCHIVE_OK) {
    outFailure.Set(ENOMEM, m_Label);
    return false;
  }
  int rc = ARCHIVE_FATAL;
  if (m_Members) {
    rc = OpenArchiveReaderOn(m_Reader.get(), *m_Members);
  } else if (gzip) {
    m_Stream = std::make_unique<CGzipInput>(m_Source);
    rc = m_Stream->Open(m_Reader.get());
  } else {
    if (IsZeroedHeadOverData(m_Source)) {
      outFailure.Set(EBADMSG, m_Label, "its head is overwritten with zeros");
      return false;
    }
    if (!SupportReadFilters(m_Reader.get())) {
      outFailure.Set(ENOMEM, m_Label);
      return false;
    }
    m_Buffer.resize(READ_BLOCK);
    archive_read_set_seek_callback(m_Reader.get(), &CArchiveInput::SeekPlain);
    rc = archive_read_open2(m_Reader.get(), this, nullptr, &CArchiveInput::ReadPlain,
                            &CArchiveInput::SkipPlain, nullptr);
  }
  if (rc != ARCHIVE_OK) {
    RecordReaderFailure(outFailure);
    return false;
  }
  return true;
}

bool CArchiveInput::Finish(CFailure& outFailure) {
  bool whole = m_Members ? m_Members->Finish() : !m_Stream || m_Stream->Finish();
  if (!whole) outFailure.Set(EBADMSG, m_Label, "damaged compressed data");
  return whole;
}

}  // namespace veltomark_pkl
