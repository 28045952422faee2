// The archive bridge's writing side: Compress on libarchive, in process.
#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include "PKLStandard/Linux/CPKLUtil.h"
#include "PKLStandard/Linux/archive/CArchiveFrameStreams.h"
#include "PKLStandard/Linux/archive/CArchiveHandles.h"
#include "PKLStandard/Linux/archive/CArchiveTreeWriter.h"
#include "PKLStandard/Linux/archive/CCompression.h"
#include "PKLStandard/Linux/frames/CParallelFrameWriter.h"
#include "PKLStandard/Linux/gzip/CGzipMember.h"
#include "PKLStandard/Linux/io/CAtomicFile.h"
#include "PKLStandard/Linux/io/CSourceDateEpoch.h"
#include "PKLStandard/Linux/zstd/CZstdFrame.h"

namespace veltomark_pkl {

namespace {

// Bytes of tar stream libarchive hands to the compressor at a time.
constexpr int WRITE_BLOCK = 64 * 1024;

// The folder's own name: the last component of the path, or of its real path when
// the path ends in "." or "..". Empty when there is none (the root).
std::string TopName(const std::string& inFolder) {
  std::string path = inFolder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::string name = path.substr(path.find_last_of('/') + 1);
  if (name.empty() || name == "." || name == "..") {
    std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
    if (!real) return {};
    path = real.get();
    name = path.substr(path.find_last_of('/') + 1);
  }
  return name;
}

}  // namespace

bool CPKLUtil::Compress(const std::string& inSourceFolder, const std::string& inArchive) {
  return CompressFolder(inSourceFolder, inArchive, CCompression{});
}

bool CompressFolder(const std::string& inSourceFolder, const std::string& inArchive,
                    const CCompression& inCompression) {
  CThreadUtf8Locale locale;
  std::string top = TopName(inSourceFolder);
  struct stat source;
  if (top.empty() || stat(inSourceFolder.c_str(), &source) != 0 || !S_ISDIR(source.st_mode))
    return false;
  CAtomicFile output(inArchive);
  struct stat written;
  if (!output.IsOpen() || fstat(output.Descriptor(), &written) != 0) return false;

  // libarchive writes the tar stream; the frames are compressed on the pool.
  const CGzipMemberFormat gzipFormat;
  const CZstdFrameFormat zstdFormat(inCompression.EffectiveLevel());
  const CFrameFormat& format = inCompression.kind == CCompression::Kind::zstd
                                   ? static_cast<const CFrameFormat&>(zstdFormat)
                                   : gzipFormat;
  CParallelFrameWriter frames(output.Descriptor(), format);
  CArchiveWriter writer(archive_write_new());
  if (!writer || archive_write_set_format_pax(writer.get()) != ARCHIVE_OK ||
      archive_write_set_bytes_per_block(writer.get(), WRITE_BLOCK) != ARCHIVE_OK ||
      // The stream ends at its end marker instead of being padded to a whole block:
      // a small archive is then a few kilobytes to inflate, not 64 KiB.
      archive_write_set_bytes_in_last_block(writer.get(), 1) != ARCHIVE_OK ||
      OpenArchiveWriterOn(writer.get(), frames) != ARCHIVE_OK)
    return false;
  CArchiveTreeWriter tree(writer.get(), written.st_dev, written.st_ino, CSourceDateEpoch());
  if (!tree.Write(inSourceFolder, top)) return false;
  if (archive_write_close(writer.get()) != ARCHIVE_OK || !frames.Finish()) return false;
  // Archives are made to be copied on (the packager encodes and removes its own), so
  // the rename is enough; flushing would cost a disk wait for each.
  return output.Commit(CAtomicFile::Durability::RENAME_ONLY);
}

}  // namespace veltomark_pkl
