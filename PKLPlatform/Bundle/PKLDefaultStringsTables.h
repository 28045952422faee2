// The built-in string tables: one Localizable.strings per language, compiled in from
// resources/. pklpack writes them into a bundle when no --strings folder is given, and
// the launcher tells a refusal of the trusted-keys policy in their words, never in the
// refused bundle's own. Read-only data, safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace veltomark_pkl {

struct PKLDefaultStringsTable {
  const char* language;  // such as "en", for en.lproj
  const char* bytes;     // the UTF-8 text of Localizable.strings
  std::size_t size;

  std::string_view text() const { return {bytes, size}; }
};

const std::vector<PKLDefaultStringsTable>& PKLDefaultStringsTables();

// The text for inKey in the built-in table of the first preferred language that has one
// (PKLPreferredLanguages); inKey itself when missing.
std::string PKLDefaultLocalizedString(const std::string& inKey);

}  // namespace veltomark_pkl
