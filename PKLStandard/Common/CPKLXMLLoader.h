// Loaders of the package's XML descriptions. Static operations only; they catch
// every exception and report absence by a null result. Main thread only: they use
// and then drop the default parser.
#pragma once

#include <string>

namespace veltomark_pkl {

class CStartupType;

class CPKLXMLLoader {
 public:
  CPKLXMLLoader() = delete;

  // Reads the startup description at the UTF-8 path into a new binding owned by
  // the caller; null when the file is missing, not XML, or has no root element.
  // Every call reads the file anew. Drops the default parser after a load that did
  // not throw.
  static CStartupType* LoadStartupXML(const std::string& path);
};

}  // namespace veltomark_pkl
