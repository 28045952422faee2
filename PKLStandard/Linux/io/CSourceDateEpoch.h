// The reproducible-builds convention: SOURCE_DATE_EPOCH, when set to a number of seconds
// since 1970, is the latest modification time a build writes, so that packing the same
// inputs again gives the same bytes. Reads the environment: call before starting
// threads that change it (none here do).
#pragma once

#include <ctime>
#include <optional>

namespace veltomark_pkl {

// The value of SOURCE_DATE_EPOCH when it is a decimal number of seconds (no sign, no
// other characters, within time_t); nothing when it is unset, empty or anything else.
std::optional<time_t> CSourceDateEpoch();

}  // namespace veltomark_pkl
