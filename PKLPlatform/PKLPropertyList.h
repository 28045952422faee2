// Reading a bundle's Info.plist, an XML property list
//   <plist><dict><key>K</key><string>V</string>...</dict></plist>
// through the project's own XML reader. Only string values are kept; a key followed
// by any other kind of value is passed over. Main thread only (it uses the default
// XML parser).
#pragma once

#include <map>
#include <optional>
#include <string>

namespace veltomark_pkl {

// The string entries of the top-level dictionary, or nothing when the file cannot be
// read as a property list.
std::optional<std::map<std::string, std::string>> PKLReadPropertyListStrings(
    const std::string& inPath);

}  // namespace veltomark_pkl
