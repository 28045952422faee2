/*
 * Lets libarchive pull plain archive bytes through callbacks that turn a plain position into a
 * container offset, and hands what each header says to a visitor. The read, skip and seek
 * callbacks share one position in ContainerSource, so the library can move about as if the file
 * lay in plain order. ReadPKLPackContainerArchive sets up the descriptor, the source and the
 * reader, then walks the headers until the end or an error. Entries before an error have been
 * visited by then, so a caller must look at the result before it relies on what it gathered.
 */
#include "tools/pklpack/PKLPackContainerArchive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <vector>

#include "PKLStandard/Linux/CPKLUtil.h"
#include "PKLStandard/Linux/io/CUniqueFd.h"
#include "tools/pklpack/PKLPackSystemError.h"

namespace veltomark_pkl {

namespace {

// The plain archive seen through its container: for a file of n > B bytes, plain
// offset p < B lives at n - B + p in the container and p >= B at p - B; a file of at
// most B bytes is stored unchanged.
class ContainerSource {
 public:
  // The descriptor is borrowed: the caller keeps it open while reads can happen. The 64 KiB buffer
  // is reused, so a block handed to libarchive lasts until the next read.
  ContainerSource(int inFd, std::uint64_t inSize) : m_Fd(inFd), m_Size(inSize), m_Buffer(1 << 16) {}

  static la_ssize_t Read(archive*, void* inSelf, const void** outBuffer) {
    auto* self = static_cast<ContainerSource*>(inSelf);
    *outBuffer = self->m_Buffer.data();
    return self->Fill();
  }

  static la_int64_t Skip(archive*, void* inSelf, la_int64_t inRequest) {
    auto* self = static_cast<ContainerSource*>(inSelf);
    // The position never passes the size, since Fill, Skip and Seek all stop there, so this
    // subtraction cannot wrap.
    std::uint64_t left = self->m_Size - self->m_Position;
    // A skip past the end is cut to what is left and the real distance is returned: with 100 bytes
    // left, a request for 300 moves 100.
    std::uint64_t step = std::min<std::uint64_t>(static_cast<std::uint64_t>(inRequest), left);
    self->m_Position += step;
    return static_cast<la_int64_t>(step);
  }

  static la_int64_t Seek(archive*, void* inSelf, la_int64_t inOffset, int inWhence) {
    auto* self = static_cast<ContainerSource*>(inSelf);
    la_int64_t base = inWhence == SEEK_SET   ? 0
                      : inWhence == SEEK_CUR ? static_cast<la_int64_t>(self->m_Position)
                                             : static_cast<la_int64_t>(self->m_Size);
    la_int64_t target = base + inOffset;
    if (target < 0) return ARCHIVE_FATAL;
    // A target past the end lands on the end, where the next Fill returns 0.
    self->m_Position = std::min<std::uint64_t>(static_cast<std::uint64_t>(target), self->m_Size);
    return static_cast<la_int64_t>(self->m_Position);
  }

 private:
  la_ssize_t Fill() {
    const std::uint64_t block = CONTAINER_BLOCK_LENGTH;
    if (m_Position >= m_Size) return 0;
    std::uint64_t containerOffset, runLength;
    if (m_Size <= block) {
      containerOffset = m_Position;
      runLength = m_Size - m_Position;
    } else if (m_Position < block) {
      // With a block of 4 and a size of 10, plain offset 1 lies at 10 - 4 + 1 = 7. The run stops
      // after 4 - 1 = 3 bytes, because plain offset 4 is back at container offset 0.
      containerOffset = m_Size - block + m_Position;
      runLength = block - m_Position;
    } else {
      // With the same figures, plain offset 4 maps to 0 and the last one, 9, to 5, just before the
      // stored first block at 6.
      containerOffset = m_Position - block;
      runLength = m_Size - m_Position;
    }
    std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(runLength, m_Buffer.size()));
    ssize_t got;
    // pread leaves the descriptor's own offset alone, so m_Position is the one position to keep. A
    // call broken off by a signal is repeated; a short read is fine, as only the bytes got are
    // counted.
    do {
      got = pread(m_Fd, m_Buffer.data(), want, static_cast<off_t>(containerOffset));
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return got == 0 ? 0 : ARCHIVE_FATAL;
    m_Position += static_cast<std::uint64_t>(got);
    return got;
  }

  int m_Fd;
  std::uint64_t m_Size;
  std::uint64_t m_Position = 0;
  std::vector<char> m_Buffer;
};

}  // namespace

bool ReadPKLPackContainerArchive(const std::string& inContainer,
                                 const std::function<void(const PKLPackArchiveEntry&)>& inVisit,
                                 std::string& outError) {
  int fd = open(inContainer.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    outError = PKLPackErrnoMessage(inContainer);
    return false;
  }
  // Declared before the source and the reader, so it is destroyed after them and the reader is
  // freed while the descriptor is still open.
  CUniqueFd closer(fd);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    outError = PKLPackErrnoMessage(inContainer);
    return false;
  }
  ContainerSource source(fd, static_cast<std::uint64_t>(st.st_size));
  std::unique_ptr<archive, int (*)(archive*)> reader(archive_read_new(), archive_read_free);
  archive_read_support_filter_all(reader.get());
  archive_read_support_format_all(reader.get());
  // Formats such as zip and 7-Zip keep their directory at the end, so their readers need to seek.
  archive_read_set_seek_callback(reader.get(), &ContainerSource::Seek);
  if (archive_read_open2(reader.get(), &source, nullptr, &ContainerSource::Read,
                         &ContainerSource::Skip, nullptr) != ARCHIVE_OK) {
    outError = inContainer + ": " + archive_error_string(reader.get());
    return false;
  }
  for (;;) {
    archive_entry* entry = nullptr;
    int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) return true;
    // A warning still yields a usable entry; statuses below it end the walk.
    if (status < ARCHIVE_WARN) {
      const char* message = archive_error_string(reader.get());
      outError = inContainer + ": " + (message ? message : "damaged archive");
      return false;
    }
    PKLPackArchiveEntry visited;
    const char* path = archive_entry_pathname_utf8(entry);
    // The UTF-8 form is null when the name cannot be converted; the raw bytes are taken then, and
    // an empty path if those are missing too.
    if (!path) path = archive_entry_pathname(entry);
    visited.path = path ? path : "";
    visited.isFolder = archive_entry_filetype(entry) == AE_IFDIR;
    if (const char* target = archive_entry_symlink(entry)) visited.symlinkTarget = target;
    if (const char* target = archive_entry_hardlink(entry)) visited.hardlinkTarget = target;
    inVisit(visited);
    // Reading through the data checks that the archive is whole, not only its headers.
    if (archive_read_data_skip(reader.get()) < ARCHIVE_WARN) {
      outError = inContainer + ": " + archive_error_string(reader.get());
      return false;
    }
  }
}

}  // namespace veltomark_pkl
