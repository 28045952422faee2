// A container file (Info.datx, Data.datx) opened for reading in place: opened
// non-blocking and only when it is a regular file, so that a fifo or a device in its
// place never holds the reader up, and seen through a CContainerReader. A later
// bundle form gives its byte range inside a bigger file instead. Any thread.
#pragma once

#include <memory>
#include <string>

#include "PKLStandard/Common/CFailure.h"
#include "PKLStandard/Common/CNonCopyable.h"
#include "PKLStandard/Linux/archive/CContainerReader.h"
#include "PKLStandard/Linux/io/CUniqueFd.h"

namespace veltomark_pkl {

class CContainerFile : CNonCopyable {
 public:
  // False with the reason (ENOENT when there is no file) when it cannot be opened.
  bool Open(const std::string& inPath, CFailure& outFailure);

  // The archive's bytes; only after a successful Open.
  const CByteSource& Archive() const { return *m_Reader; }
  const std::string& Path() const { return m_Path; }

 private:
  std::string m_Path;
  CUniqueFd m_Fd;
  std::unique_ptr<CContainerReader> m_Reader;
};

}  // namespace veltomark_pkl
