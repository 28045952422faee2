#include "PKLStandard/Common/CDottedVersion.h"

#include <cstdint>

namespace veltomark_pkl {

namespace {

// The number starting at ioAt, which moves past it and the dot after it; 0 past the end.
std::uint64_t NextNumber(std::string_view inText, std::size_t& ioAt) {
  std::uint64_t number = 0;
  while (ioAt < inText.size() && inText[ioAt] != '.') {
    // Numbers past what 64 bits hold stay at their largest value.
    const std::uint64_t digit = static_cast<std::uint64_t>(inText[ioAt] - '0');
    number = number > (UINT64_MAX - digit) / 10 ? UINT64_MAX : number * 10 + digit;
    ++ioAt;
  }
  if (ioAt < inText.size()) ++ioAt;
  return number;
}

}  // namespace

bool IsDottedVersion(std::string_view inText) {
  if (inText.empty() || inText.front() == '.' || inText.back() == '.') return false;
  char previous = '.';
  for (char c : inText) {
    if (c == '.' && previous == '.') return false;
    if (c != '.' && (c < '0' || c > '9')) return false;
    previous = c;
  }
  return true;
}

int CompareDottedVersions(std::string_view inLeft, std::string_view inRight) {
  std::size_t left = 0, right = 0;
  while (left < inLeft.size() || right < inRight.size()) {
    const std::uint64_t a = NextNumber(inLeft, left);
    const std::uint64_t b = NextNumber(inRight, right);
    if (a != b) return a < b ? -1 : 1;
  }
  return 0;
}

}  // namespace veltomark_pkl
