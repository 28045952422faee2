// The archive bridge's reading side: Extract on libarchive, in process.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "PKLStandard/Linux/CPKLUtil.h"
#include "PKLStandard/Linux/archive/CArchiveGzipStreams.h"
#include "PKLStandard/Linux/archive/CArchiveHandles.h"
#include "PKLStandard/Linux/archive/CGzipInput.h"
#include "PKLStandard/Linux/archive/CSecureExtractor.h"
#include "PKLStandard/Linux/gzip/CParallelGzipInput.h"
#include "PKLStandard/Linux/io/CUniqueFd.h"

namespace veltomark_pkl {

namespace {

// Bytes asked of read() at a time for input other than gzip.
constexpr size_t READ_BLOCK = 128 * 1024;

// A tar stream that opens with its end marker (two zero blocks) reads as a complete,
// empty archive. Real archives never start that way unless they are empty, so an
// input whose head is zeros but which holds data after it was damaged (its head
// overwritten): it must not pass as unpacked.
bool IsZeroedHeadOverData(int inFd, off_t inSize) {
  constexpr off_t END_MARKER = 1024;
  std::vector<unsigned char> block(READ_BLOCK);
  for (off_t offset = 0; offset < inSize;) {
    ssize_t got = pread(inFd, block.data(), block.size(), offset);
    if (got <= 0) return false;
    for (ssize_t i = 0; i < got; ++i) {
      if (block[static_cast<size_t>(i)] != 0) return offset + i >= END_MARKER;
    }
    offset += got;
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

bool CPKLUtil::Extract(const std::string& inArchive, const std::string& inDestinationFolder) {
  return Extract(inArchive, inDestinationFolder, nullptr);
}

bool CPKLUtil::Extract(const std::string& inArchive, const std::string& inDestinationFolder,
                       const std::atomic<bool>* inCancel) {
  CThreadUtf8Locale locale;
  int fd = open(inArchive.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  CUniqueFd closer(fd);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  unsigned char magic[3];
  bool gzip = pread(fd, magic, sizeof magic, 0) == sizeof magic &&
              CGzipInput::LooksLikeGzip(magic, sizeof magic);

  CArchiveReader reader(archive_read_new());
  if (!reader) return false;
  // gzip is inflated here, with its checksums verified: our own multi-member files on
  // several threads, any other gzip as one stream. Every other filter is libarchive's.
  std::unique_ptr<CParallelGzipInput> members;
  std::unique_ptr<CGzipInput> stream;
  bool tarOnly = false;
  if (gzip && CParallelGzipInput::Recognises(fd)) {
    members = std::make_unique<CParallelGzipInput>(fd, st.st_size);
    const unsigned char* head = nullptr;
    size_t headLength = 0;
    tarOnly = members->PeekFirst(&head, &headLength) && IsTarHeader(head, headLength);
  }
  // A tar stream, as Compress writes, needs only the tar reader: registering and
  // asking every other format would cost more than unpacking a small archive.
  if ((tarOnly ? archive_read_support_format_tar(reader.get())
               : archive_read_support_format_all(reader.get())) != ARCHIVE_OK)
    return false;
  if (members) {
    if (OpenArchiveReaderOn(reader.get(), *members) != ARCHIVE_OK) return false;
  } else if (gzip) {
    stream = std::make_unique<CGzipInput>(fd);
    if (stream->Open(reader.get()) != ARCHIVE_OK) return false;
  } else if (IsZeroedHeadOverData(fd, st.st_size) || !SupportReadFilters(reader.get()) ||
             archive_read_open_fd(reader.get(), fd, READ_BLOCK) != ARCHIVE_OK) {
    return false;
  }
  if (!CSecureExtractor(inDestinationFolder, inCancel).Run(reader.get())) return false;
  if (members) return members->Finish();
  return !stream || stream->Finish();
}

}  // namespace veltomark_pkl
