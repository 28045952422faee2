// The one-file form of a bundle: the launcher, then an uncompressed tar of the folder
// form's Contents (without Contents/MacOS), then this fixed trailer as the file's last
// 32 bytes, all numbers little-endian:
//   0  u64  offset of the tar from the start of the file
//   8  u64  length of the tar
//  16  u32  version, 1
//  20  u32  reserved, 0
//  24  8    magic "PKLBNDL1"
// A trailer is valid only when all of it reads as above and the tar lies whole
// between the file's start and the trailer. Plain values, any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "PKLStandard/Common/CResult.h"

namespace veltomark_pkl {

struct PKLOneFileTrailer {
  static constexpr std::size_t kLength = 32;
  static constexpr std::uint32_t kVersion = 1;
  static constexpr char kMagic[9] = "PKLBNDL1";

  std::uint64_t tarOffset = 0;
  std::uint64_t tarLength = 0;

  std::array<unsigned char, kLength> encode() const;
  // The trailer in inBytes, the last kLength bytes of a file of inFileSize bytes;
  // EBADMSG (detail: what is wrong, no context) when it is not a valid trailer for
  // that file.
  static CResult<PKLOneFileTrailer> decode(const unsigned char* inBytes, std::uint64_t inFileSize);
};

// A damaged one-file trailer or tar: EBADMSG with inDetail, the file left for the reader
// of it to name.
CFailure PKLOneFileDamage(std::string inDetail);

}  // namespace veltomark_pkl
