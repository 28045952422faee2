// A bundle's Info.plist, an XML property list
//   <plist version="1.0"><dict><key>K</key><string>V</string>...</dict></plist>
// read with the project's own XML reader and written with its writer. One rule for
// every reader of a bundle: a value is the whole text of its element (text, CDATA
// sections and entities joined; comments add nothing), and of a key given twice the
// last value counts, whatever its kind. An <array> of <string> elements is a list of
// strings; values other than strings, booleans and such lists are kept only as "some
// other kind". Plain values; reading and writing use a parser of
// their own, so any thread may call.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "PKLStandard/Common/CResult.h"

namespace veltomark_pkl {

class PKLPropertyList {
 public:
  enum class Kind { string, boolean, array, other };
  struct Value {
    Kind kind = Kind::string;
    std::string text;                // string: the value; boolean: "true" or "false"
    std::vector<std::string> items;  // array: the strings in order
    bool operator==(const Value&) const = default;
  };
  using Entries = std::vector<std::pair<std::string, Value>>;

  PKLPropertyList() = default;

  // The top dictionary of the XML text; EBADMSG (detail: "not well-formed XML" or "not
  // a property list", no context) when the text is not a property list.
  static CResult<PKLPropertyList> parse(std::string_view inText);
  // The same for a file of a bundle, read as PKLReadBundleText reads it; its failure,
  // or parse's with inPath as the context.
  static CResult<PKLPropertyList> readFile(const std::string& inPath);

  // The value when the key's last value is a string; nothing otherwise.
  std::optional<std::string> stringForKey(const std::string& inKey) const;
  // The value when the key's last value is <true/> or <false/>; nothing otherwise.
  std::optional<bool> boolForKey(const std::string& inKey) const;
  // The strings when the key's last value is an <array> of <string>; nothing otherwise.
  std::optional<std::vector<std::string>> arrayForKey(const std::string& inKey) const;

  // Sets the key, replacing any value it had; a new key goes last.
  void setString(const std::string& inKey, const std::string& inValue);
  void setBool(const std::string& inKey, bool inValue);
  void setArray(const std::string& inKey, const std::vector<std::string>& inItems);

  // Every key once, with its last value, in the order the keys were first met.
  const Entries& entries() const { return m_Entries; }
  bool operator==(const PKLPropertyList&) const = default;

  // The XML text (UTF-8, pretty-printed) of the string, boolean and array entries; empty when
  // XML cannot carry a key or value (bytes that are not UTF-8, control characters).
  std::string text() const;
  // Writes text() to a new file at inPath; PKLWriteNewBundleFile's failure, or one
  // without an errno (context: inPath) when text() is empty.
  std::optional<CFailure> writeNewFile(const std::string& inPath) const;

 private:
  void set(const std::string& inKey, Value inValue);

  Entries m_Entries;
};

}  // namespace veltomark_pkl
