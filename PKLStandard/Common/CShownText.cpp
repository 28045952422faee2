#include "PKLStandard/Common/CShownText.h"

#include <cstddef>
#include <cstdint>

namespace veltomark_pkl {

namespace {

// The length of the valid UTF-8 sequence at inAt that is no control character (C1
// controls are U+0080 to U+009F), or 0.
std::size_t PrintableSequence(const std::string& inText, std::size_t inAt) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(inText[i]); };
  const unsigned char lead = byte(inAt);
  if (lead >= 0x20 && lead < 0x7f) return 1;
  std::size_t length = lead >= 0xc2 && lead <= 0xdf   ? 2
                       : lead >= 0xe0 && lead <= 0xef ? 3
                       : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                      : 0;
  if (length == 0 || inAt + length > inText.size()) return 0;
  std::uint32_t code = lead & (0x7f >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(inAt + i) & 0xc0) != 0x80) return 0;
    code = (code << 6) | (byte(inAt + i) & 0x3f);
  }
  const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < smallest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  if (code <= 0x9f) return 0;
  return length;
}

void AppendEscape(std::string& ioOut, unsigned char inByte) {
  switch (inByte) {
    case '\n':
      ioOut += "\\n";
      return;
    case '\t':
      ioOut += "\\t";
      return;
    case '\r':
      ioOut += "\\r";
      return;
    case '\a':
      ioOut += "\\a";
      return;
    case '\b':
      ioOut += "\\b";
      return;
    case '\f':
      ioOut += "\\f";
      return;
    case '\v':
      ioOut += "\\v";
      return;
    default:
      ioOut += '\\';
      ioOut += static_cast<char>('0' + (inByte >> 6));
      ioOut += static_cast<char>('0' + ((inByte >> 3) & 7));
      ioOut += static_cast<char>('0' + (inByte & 7));
  }
}

}  // namespace

std::string CShownText(const std::string& inName, bool inTerminal) {
  std::string escaped;
  bool needsQuotes = !inName.empty() && inName[0] == '"';
  for (std::size_t at = 0; at < inName.size();) {
    std::size_t length = PrintableSequence(inName, at);
    if (length == 0) {
      AppendEscape(escaped, static_cast<unsigned char>(inName[at]));
      needsQuotes = true;
      ++at;
      continue;
    }
    if (inName[at] == '\\') {
      escaped += "\\\\";
    } else if (inName[at] == '"' && !inTerminal) {
      escaped += "\\\"";
    } else {
      escaped.append(inName, at, length);
    }
    at += length;
  }
  if (inTerminal) return escaped;
  return needsQuotes ? '"' + escaped + '"' : inName;
}

}  // namespace veltomark_pkl
