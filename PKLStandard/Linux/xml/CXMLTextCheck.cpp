/*
 * Steps through the text one UTF-8 character at a time and stops at the first broken sequence or
 * disallowed character; an empty text passes.
 */
#include "PKLStandard/Linux/xml/CXMLTextCheck.h"

#include <libxml/chvalid.h>
#include <libxml/xmlstring.h>

namespace veltomark_pkl {

bool IsXMLText(const std::string& inText) {
  const auto* at = reinterpret_cast<const xmlChar*>(inText.data());
  std::size_t left = inText.size();
  while (left > 0) {
    // The decoder reads at most this many bytes, so a sequence cut short at the end fails.
    int length = static_cast<int>(left < 4 ? left : 4);
    int character = xmlGetUTF8Char(at, &length);
    if (character < 0 || !xmlIsCharQ(character)) return false;
    at += length;
    left -= static_cast<std::size_t>(length);
  }
  return true;
}

}  // namespace veltomark_pkl
