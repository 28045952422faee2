// Reads arbitrary bytes as a bundle's Info.plist (first byte 0), and property lists
// made from arbitrary keys and values (first byte 1): every pair written must be
// read back exactly, the later of two equal keys winning.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "PKLPlatform/Bundle/PKLPropertyList.h"
#include "fuzz/support/FuzzSupport.h"

using namespace veltomark_pkl;

namespace {

// The text XML carries for a string of printable ASCII, tabs and line ends.
std::string Escape(const std::string& inText) {
  std::string out;
  for (char c : inText) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\r':
        out += "&#xD;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Splits the bytes at NUL into keys and values, keeping only characters XML text
// can carry without an encoding question.
std::vector<std::string> Pieces(const uint8_t* inData, size_t inSize) {
  std::vector<std::string> out(1);
  for (size_t i = 0; i < inSize; ++i) {
    uint8_t b = inData[i];
    if (b == 0) {
      out.emplace_back();
    } else if ((b >= 0x20 && b < 0x7F) || b == '\t' || b == '\n' || b == '\r') {
      out.back() += static_cast<char>(b);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  pklfuzz::SilenceLibXML();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize) {
  if (inSize == 0) return 0;
  if (inData[0] == 0) {
    (void)PKLPropertyList::parse(
        std::string_view(reinterpret_cast<const char*>(inData + 1), inSize - 1));
  } else {
    std::vector<std::string> pieces = Pieces(inData + 1, inSize - 1);
    std::map<std::string, std::string> expected;
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    for (size_t i = 0; i + 1 < pieces.size(); i += 2) {
      expected[pieces[i]] = pieces[i + 1];
      text += "  <key>" + Escape(pieces[i]) + "</key>\n  <string>" + Escape(pieces[i + 1]) +
              "</string>\n";
    }
    text += "</dict>\n</plist>\n";
    auto read = PKLPropertyList::parse(text);
    if (!read) pklfuzz::Violation("a well-formed property list was refused:\n" + text);
    std::map<std::string, std::string> got;
    for (const auto& [key, value] : read->entries()) got[key] = value.text;
    if (got != expected) pklfuzz::Violation("the property list read differently:\n" + text);
  }
  return 0;
}
