/*
 * Parses SOURCE_DATE_EPOCH with from_chars, which skips no spaces and takes no plus sign; leftover
 * text, overflow or a negative value gives nothing.
 */
#include "PKLStandard/Linux/io/CSourceDateEpoch.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace veltomark_pkl {

std::optional<time_t> CSourceDateEpoch() {
  const char* text = std::getenv("SOURCE_DATE_EPOCH");
  if (!text || !*text) return std::nullopt;
  const char* end = text + std::strlen(text);
  time_t value = 0;
  auto [stop, error] = std::from_chars(text, end, value);
  if (error != std::errc() || stop != end || value < 0) return std::nullopt;
  return value;
}

}  // namespace veltomark_pkl
