// The texts of the bundle's string tables as the launcher shows them. Main thread.
#pragma once

#include <string>

namespace veltomark_pkl {

class PKLBundle;

// The table's text for inKey with its "%@" replaced by inValue, shown as the launcher
// shows what the bundle records (CShownText.h).
std::string PKLFilledText(const PKLBundle& inBundle, const char* inKey,
                          const std::string& inValue = "");

}  // namespace veltomark_pkl
