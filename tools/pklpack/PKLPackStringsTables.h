// The string tables pklpack writes into a bundle when no --strings folder is given:
// one Localizable.strings per language, compiled into the program. Read-only data,
// safe from any thread.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace veltomark_pkl {

struct PKLPackStringsTable {
  const char* language;  // such as "en", for en.lproj
  const char* bytes;     // the UTF-8 text of Localizable.strings
  std::size_t size;

  std::string_view text() const { return {bytes, size}; }
};

const std::vector<PKLPackStringsTable>& DefaultStringsTables();

}  // namespace veltomark_pkl
