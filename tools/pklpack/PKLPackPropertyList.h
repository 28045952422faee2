// A bundle's Info.plist: an XML property list holding one dictionary of string
// values, written and read with the library's XML model. Main thread only (the XML
// layer's default parser has no lock).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace veltomark_pkl {

using PKLPackPropertyEntries = std::vector<std::pair<std::string, std::string>>;

// Writes <plist version="1.0"><dict><key>K</key><string>V</string>...</dict></plist>
// in the given order. False, with a message, when the file was not written.
bool WritePKLPackPropertyList(const std::string& inPath, const PKLPackPropertyEntries& inEntries,
                              std::string& outError);

// Reads the string entries of the top dictionary, in file order; entries of other
// types are left out. False, with a message, when the file is no property list.
bool ReadPKLPackPropertyList(const std::string& inPath, PKLPackPropertyEntries& outEntries,
                             std::string& outError);

}  // namespace veltomark_pkl
