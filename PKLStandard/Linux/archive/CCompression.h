// The compressed forms an archive of a folder is written in: gzip members (as
// CPKLUtil::Compress writes) or zstd frames at a level, both read back on several
// threads by every reader of the library; and the form an archive's first bytes show.
// Plain values, any thread.
#pragma once

#include <optional>
#include <string>

#include "PKLStandard/Common/CResult.h"
#include "PKLStandard/Linux/io/CByteSource.h"

namespace veltomark_pkl {

struct CCompression {
  enum class Kind { gzip, zstd };
  Kind kind = Kind::gzip;
  int level = 0;  // zstd: 0 for the default level

  // "gzip", "zstd" or "zstd:LEVEL"; for anything else EINVAL (context: inText, detail:
  // what is wrong).
  static CResult<CCompression> Parse(const std::string& inText);

  // The level frames are written at (zstd).
  int EffectiveLevel() const;

  // "gzip", "zstd" (the default level) or "zstd:LEVEL".
  std::string Name() const;
};

// What an archive's head shows: "gzip" or "zstd" for the multi-frame forms written
// here, "gzip stream", "zstd stream", "xz", "bzip2" or "none" (plain tar, cpio, zip)
// otherwise; "unreadable" when it cannot be read.
std::string DescribeCompression(const CByteSource& inSource);

// CPKLUtil::Compress in inCompression's form: the same archive, the same failures
// (CPKLUtil::Compress writes gzip).
bool CompressFolder(const std::string& inSourceFolder, const std::string& inArchive,
                    const CCompression& inCompression);

}  // namespace veltomark_pkl
