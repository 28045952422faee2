/*
 * Opens a regular file and lays a container reader over its whole length as found at opening.
 */
#include "PKLStandard/Linux/archive/CContainerFile.h"

#include <cerrno>

namespace veltomark_pkl {

bool CContainerFile::Open(const std::string& inPath, CFailure& outFailure) {
  m_Path = inPath;
  std::uint64_t size = 0;
  m_Fd = OpenRegularFile(inPath, size);
  if (!m_Fd.IsValid()) {
    outFailure.Set(errno, inPath);
    return false;
  }
  // The reader only borrows the descriptor, so m_Fd must stay open while Archive() is used.
  m_Reader = std::make_unique<CContainerReader>(m_Fd.Get(), 0, size);
  return true;
}

}  // namespace veltomark_pkl
