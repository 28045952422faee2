#include "PKLStandard/Common/CContentCut.h"

#include <array>
#include <bit>

namespace veltomark_pkl {

namespace {

// A fixed table of 64-bit values, one per byte value (splitmix64 from a fixed seed): it
// is part of the format, since the cuts depend on it.
constexpr std::array<uint64_t, 256> MakeGear() {
  std::array<uint64_t, 256> table{};
  uint64_t state = 0x5045b1c0ffee2027ULL;
  for (uint64_t& value : table) {
    state += 0x9e3779b97f4a7c15ULL;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    value = z ^ (z >> 31);
  }
  return table;
}

constexpr std::array<uint64_t, 256> GEAR = MakeGear();

}  // namespace

CContentCut::CContentCut(size_t inMinimum, size_t inAverage, size_t inMaximum)
    : m_Minimum(inMinimum), m_Maximum(inMaximum) {
  // The top bits of the hash depend on the last 64 bytes, the low ones on fewer.
  int bits = inAverage > 1 ? std::bit_width(inAverage) - 1 : 0;
  m_Mask = bits > 0 ? ~uint64_t{0} << (64 - bits) : 0;
}

void CContentCut::Restart() {
  m_Hash = 0;
  m_Length = 0;
}

size_t CContentCut::Next(const unsigned char* inData, size_t inLength) {
  size_t at = 0;
  // The bytes before the minimum cannot cut; only the last 64 of them reach the hash.
  if (m_Length < m_Minimum) {
    size_t skip = m_Minimum - m_Length;
    if (skip > inLength) skip = inLength;
    size_t hashed = skip > 64 ? skip - 64 : 0;
    for (at = hashed; at < skip; ++at) m_Hash = (m_Hash << 1) + GEAR[inData[at]];
    m_Length += skip;
    at = skip;
    if (m_Length >= m_Maximum) {
      Restart();
      return at;
    }
  }
  for (; at < inLength; ++at) {
    m_Hash = (m_Hash << 1) + GEAR[inData[at]];
    ++m_Length;
    if ((m_Hash & m_Mask) == 0 || m_Length >= m_Maximum) {
      Restart();
      return at + 1;
    }
  }
  return 0;
}

}  // namespace veltomark_pkl
