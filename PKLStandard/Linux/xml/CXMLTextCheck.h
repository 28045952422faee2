// Whether a text can be carried as it is by an XML document (Info.plist, the startup
// description) or a desktop entry's value. Any thread.
#pragma once

#include <string>

namespace veltomark_pkl {

// Whether inText is UTF-8 made only of characters an XML document can carry.
bool IsXMLText(const std::string& inText);

}  // namespace veltomark_pkl
