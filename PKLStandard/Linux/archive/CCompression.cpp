/*
 * Turns a compression choice written as text into a kind and a level and back, and names the
 * compression an archive's first bytes show. Level 0 stands for a zstd choice without a number:
 * Parse stores it, Name prints it bare and EffectiveLevel puts the codec's default in its place.
 * DescribeCompression uses none of this and looks only at the source it is given.
 */
#include "PKLStandard/Linux/archive/CCompression.h"

#include <cerrno>
#include <cstring>

#include "PKLStandard/Linux/frames/CParallelFrameInput.h"
#include "PKLStandard/Linux/gzip/CGzipMember.h"
#include "PKLStandard/Linux/zstd/CZstdFrame.h"

namespace veltomark_pkl {

CResult<CCompression> CCompression::Parse(const std::string& inText) {
  if (inText == "gzip") return CCompression{};
  if (inText == "zstd") return CCompression{Kind::zstd, 0};
  const std::string prefix = "zstd:";
  if (inText.compare(0, prefix.size(), prefix) == 0) {
    std::string digits = inText.substr(prefix.size());
    int level = 0;
    // Three digits at most keep std::stoi from throwing on a huge number, and the digit check
    // keeps out signs and spaces, so "zstd:" and "zstd:-5" both end in the range message below.
    bool number = !digits.empty() && digits.size() <= 3 &&
                  digits.find_first_not_of("0123456789") == std::string::npos;
    if (number) level = std::stoi(digits);
    if (number && level >= CZstdFrameCodec::MinLevel() && level <= CZstdFrameCodec::MaxLevel())
      return CCompression{Kind::zstd, level};
    return CFailure(CFailureKind::system, EINVAL, inText,
                    "the zstd level must be a whole number from " +
                        std::to_string(CZstdFrameCodec::MinLevel()) + " to " +
                        std::to_string(CZstdFrameCodec::MaxLevel()));
  }
  return CFailure(CFailureKind::system, EINVAL, inText, "not gzip, zstd or zstd:LEVEL");
}

int CCompression::EffectiveLevel() const {
  return level ? level : CZstdFrameCodec::DEFAULT_LEVEL;
}

std::string CCompression::Name() const {
  if (kind == Kind::gzip) return "gzip";
  return level ? "zstd:" + std::to_string(level) : "zstd";
}

std::string DescribeCompression(const CByteSource& inSource) {
  // A gzip member begins with the same two bytes as the table's gzip row, so the multi-frame forms
  // have to be tried before the table.
  if (CParallelFrameInput::Recognises(inSource, CGzipMemberFormat())) return "gzip";
  if (CParallelFrameInput::Recognises(inSource, CZstdFrameFormat())) return "zstd";
  unsigned char head[6] = {};
  ssize_t got = inSource.ReadAt(head, sizeof head, 0);
  if (got < 0) return "unreadable";
  struct CMagic {
    const char* bytes;
    size_t length;
    const char* name;
  };
  const CMagic magics[] = {{"\x1f\x8b", 2, "gzip stream"},
                           {"\x28\xb5\x2f\xfd", 4, "zstd stream"},
                           {"\xfd\x37\x7a\x58\x5a", 5, "xz"},
                           {"BZh", 3, "bzip2"}};
  for (const CMagic& magic : magics) {
    // The length check keeps the unread zero bytes of head out of the comparison: a source of 2
    // bytes can match only the gzip row.
    if (static_cast<size_t>(got) >= magic.length &&
        std::memcmp(head, magic.bytes, magic.length) == 0)
      return magic.name;
  }
  // A zstd stream may open with a skippable frame (magic 0x184D2A50 to 0x184D2A5F).
  if (got >= 4 && (head[0] & 0xf0) == 0x50 && head[1] == 0x2a && head[2] == 0x4d && head[3] == 0x18)
    return "zstd stream";
  return "none";
}

}  // namespace veltomark_pkl
