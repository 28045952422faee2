#include "PKLPlatform/Bundle/PKLOneFileTrailer.h"

#include <cerrno>
#include <cstring>

namespace veltomark_pkl {

namespace {

void Put(unsigned char* outBytes, std::uint64_t inValue, std::size_t inWidth) {
  // Lowest byte first: 0x1234 in four bytes is 34 12 00 00.
  for (std::size_t i = 0; i < inWidth; ++i)
    outBytes[i] = static_cast<unsigned char>(inValue >> (8 * i));
}

std::uint64_t Get(const unsigned char* inBytes, std::size_t inWidth) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < inWidth; ++i) value |= std::uint64_t(inBytes[i]) << (8 * i);
  return value;
}

}  // namespace

std::array<unsigned char, PKLOneFileTrailer::kLength> PKLOneFileTrailer::encode() const {
  std::array<unsigned char, kLength> bytes{};
  Put(&bytes[0], tarOffset, 8);
  Put(&bytes[8], tarLength, 8);
  Put(&bytes[16], kVersion, 4);
  Put(&bytes[20], 0, 4);
  // Eight bytes are copied, leaving out the literal's closing NUL.
  std::memcpy(&bytes[24], kMagic, 8);
  return bytes;
}

CResult<PKLOneFileTrailer> PKLOneFileTrailer::decode(const unsigned char* inBytes,
                                                     std::uint64_t inFileSize) {
  if (inFileSize < kLength || std::memcmp(&inBytes[24], kMagic, 8) != 0)
    return PKLOneFileDamage("no one-file trailer");
  if (Get(&inBytes[16], 4) != kVersion || Get(&inBytes[20], 4) != 0)
    return PKLOneFileDamage("a one-file trailer of another version");
  PKLOneFileTrailer trailer;
  trailer.tarOffset = Get(&inBytes[0], 8);
  trailer.tarLength = Get(&inBytes[8], 8);
  const std::uint64_t room = inFileSize - kLength;
  if (trailer.tarOffset > room || trailer.tarLength > room - trailer.tarOffset)
    return PKLOneFileDamage("the one-file trailer points outside the file");
  return trailer;
}

CFailure PKLOneFileDamage(std::string inDetail) {
  return CFailure(CFailureKind::system, EBADMSG, "", std::move(inDetail));
}

}  // namespace veltomark_pkl
