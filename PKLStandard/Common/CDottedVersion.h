// Version numbers written as numbers joined by dots ("2.34", "3.4.29"), compared
// number by number, so that "2.4" < "2.34" and "2.3.4" < "2.34". Plain functions.
#pragma once

#include <string_view>

namespace veltomark_pkl {

// Whether the text is one or more decimal numbers joined by single dots.
bool IsDottedVersion(std::string_view inText);

// Below zero, zero or above zero as inLeft is older than, the same as or newer than
// inRight; a missing trailing number counts as 0 ("2.34" equals "2.34.0"). Both must
// be dotted versions.
int CompareDottedVersions(std::string_view inLeft, std::string_view inRight);

}  // namespace veltomark_pkl
