#include "PKLPlatform/Bundle/PKLOneFileTar.h"

#include <algorithm>
#include <cstring>

namespace veltomark_pkl {

namespace {

constexpr std::size_t kNameWidth = 100;
// The largest size the 11 octal digits of the size field hold.
constexpr std::uint64_t kLargestFieldSize = 077777777777ULL;

// inValue as inWidth - 1 octal digits and a NUL, at inAt.
void PutOctal(std::string& ioBlock, std::size_t inAt, std::size_t inWidth, std::uint64_t inValue) {
  for (std::size_t i = inWidth - 1; i-- > 0; inValue >>= 3)
    ioBlock[inAt + i] = static_cast<char>('0' + (inValue & 7));
  ioBlock[inAt + inWidth - 1] = '\0';
}

std::string UstarHeader(const std::string& inName, char inType, unsigned inMode,
                        std::uint64_t inSize) {
  std::string block(kPKLOneFileTarBlock, '\0');
  std::memcpy(block.data(), inName.data(), std::min(inName.size(), kNameWidth));
  PutOctal(block, 100, 8, inMode);
  PutOctal(block, 108, 8, 0);
  PutOctal(block, 116, 8, 0);
  PutOctal(block, 124, 12, inSize > kLargestFieldSize ? 0 : inSize);
  PutOctal(block, 136, 12, 0);
  block[156] = inType;
  std::memcpy(&block[257],
              "ustar\0"
              "00",
              8);
  PutOctal(block, 329, 8, 0);
  PutOctal(block, 337, 8, 0);
  // The checksum counts its own field as blanks: six digits, a NUL and a blank.
  std::memset(&block[148], ' ', 8);
  unsigned sum = 0;
  for (char c : block) sum += static_cast<unsigned char>(c);
  PutOctal(block, 148, 7, sum);
  return block;
}

// One pax record, "LEN key=value\n", LEN counting the whole record with its own digits.
std::string PaxRecord(const std::string& inKey, const std::string& inValue) {
  const std::size_t rest = 1 + inKey.size() + 1 + inValue.size() + 1;
  std::size_t length = rest + 1;
  while (std::to_string(length).size() + rest != length)
    length = std::to_string(length).size() + rest;
  return std::to_string(length) + " " + inKey + "=" + inValue + "\n";
}

}  // namespace

std::uint64_t PKLOneFileTarPadding(std::uint64_t inSize) {
  return (kPKLOneFileTarBlock - inSize % kPKLOneFileTarBlock) % kPKLOneFileTarBlock;
}

std::string PKLOneFileTarHeaders(const std::string& inName, bool inFolder, std::uint64_t inSize) {
  const std::string name = inFolder ? inName + "/" : inName;
  std::string records;
  if (name.size() > kNameWidth) records += PaxRecord("path", name);
  if (inSize > kLargestFieldSize) records += PaxRecord("size", std::to_string(inSize));
  std::string headers;
  if (!records.empty()) {
    headers = UstarHeader("PaxHeader", 'x', 0644, records.size()) + records;
    headers.append(PKLOneFileTarPadding(records.size()), '\0');
  }
  return headers + UstarHeader(name, inFolder ? '5' : '0', inFolder ? 0755 : 0644, inSize);
}

}  // namespace veltomark_pkl
