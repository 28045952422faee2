/*
 * Cuts one key and its string value out of a bundle's property list by plain text search, then
 * rewrites the file.
 */
#include "tests/support/Digests.h"

#include "tests/support/TestSupport.h"

namespace pkltest {

void ForgetDigests(const std::string& inBundle) {
  const std::string path = inBundle + "/Contents/Info.plist";
  std::string info = ReadFile(path);
  const std::string key = "<key>PKLFileDigests</key>";
  const std::string end = "</string>";
  std::size_t at = info.find(key);
  std::size_t last = at == std::string::npos ? at : info.find(end, at);
  // Without the key or a closing tag after it, the file stays unwritten.
  if (last == std::string::npos) return;
  info.erase(at, last + end.size() - at);
  WriteFile(path, info);
}

}  // namespace pkltest
