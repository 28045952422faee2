// Reads arbitrary bytes as a .strings table (first byte 0), and tables written from
// arbitrary keys and values (first byte 1): every entry written with the table's
// escapes must be read back exactly, with no entry counted as bad.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "PKLPlatform/Bundle/PKLStringsTable.h"
#include "fuzz/support/FuzzSupport.h"

using namespace veltomark_pkl;

namespace {

std::string Quote(const std::string& inText) {
  std::string out = "\"";
  for (char c : inText) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize) {
  if (inSize == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(inData) + 1, inSize - 1);
  if (inData[0] == 0) {
    int bad = 0;
    PKLStringsTable table = PKLStringsTable::parse(rest, &bad);
    if (bad < 0) pklfuzz::Violation("negative count of bad entries");
    (void)table.lookup(rest);
    return 0;
  }
  // Keys and values split at NUL bytes; a comment of each kind between entries.
  std::vector<std::string> pieces(1);
  for (char c : rest) {
    if (c == '\0')
      pieces.emplace_back();
    else
      pieces.back() += c;
  }
  std::map<std::string, std::string> expected;
  std::string text = "\xEF\xBB\xBF/* table */\n";
  for (size_t i = 0; i + 1 < pieces.size(); i += 2) {
    expected[pieces[i]] = pieces[i + 1];
    text += Quote(pieces[i]) + " = " + Quote(pieces[i + 1]) + ";" +
            (i % 4 == 0 ? " // note\n" : "\n/* note */ ");
  }
  int bad = -1;
  PKLStringsTable table = PKLStringsTable::parse(text, &bad);
  if (bad != 0) pklfuzz::Violation("entries written with escapes were refused:\n" + text);
  if (table.size() != expected.size()) pklfuzz::Violation("entries lost:\n" + text);
  for (const auto& [key, value] : expected) {
    if (table.lookup(key) != value) pklfuzz::Violation("an entry read differently:\n" + text);
  }
  return 0;
}
