// A localisation table in the .strings text form:
//   /* comment */  // comment
//   "KEY" = "value";
// UTF-8 (a leading byte-order mark is skipped), with the escapes \" \\ \n \t \r in
// keys and values. An entry that cannot be read is skipped up to the end of its
// line and the rest of the text is still read; a later entry replaces an earlier
// one with the same key. The files are read as PKLReadBundleText reads a bundle's
// files. Objects are plain values, safe to share once built.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "PKLStandard/Common/CResult.h"

namespace veltomark_pkl {

class PKLStringsTable {
 public:
  PKLStringsTable() = default;

  // Reads the text; never fails. outBadEntries, when given, counts skipped entries.
  static PKLStringsTable parse(const std::string& inText, int* outBadEntries = nullptr);
  // Reads a file; PKLReadBundleText's failure when it cannot be read.
  static CResult<PKLStringsTable> readFile(const std::string& inPath);

  // The value for the key, or nothing when the table lacks it.
  std::optional<std::string> lookup(const std::string& inKey) const;
  std::size_t size() const { return m_Entries.size(); }

  // Writes inText as the table of inLanguage in the resource folder inResources
  // (<language>.lproj is made when missing; a table already there is an error). A text
  // with an entry parse would skip is refused, so that every table written reads whole.
  // The failure: the folder's or the file's (context: its path), or one without an
  // errno (context: the table) for a text that would not read whole.
  static std::optional<CFailure> writeNewFile(const std::string& inResources,
                                              const std::string& inLanguage,
                                              std::string_view inText);

 private:
  std::map<std::string, std::string> m_Entries;
};

}  // namespace veltomark_pkl
