#include "PKLStandard/Linux/io/CMappedFile.h"

#include <sys/mman.h>

namespace veltomark_pkl {

CMappedFile::CMappedFile(int inFd, std::size_t inLength) : m_Length(inLength) {
  if (inLength == 0) {
    m_Valid = true;
    return;
  }
  void* data = mmap(nullptr, inLength, PROT_READ, MAP_SHARED, inFd, 0);
  if (data == MAP_FAILED) {
    m_Length = 0;
    return;
  }
  m_Data = data;
  m_Valid = true;
}

CMappedFile::~CMappedFile() {
  if (m_Data) munmap(m_Data, m_Length);
}

}  // namespace veltomark_pkl
