// A read-only view of an open file's first bytes, mapped into memory and unmapped when
// the object goes: the file's page cache read in place, without a copy. The caller keeps
// the descriptor open that long and sees that nobody shortens the file meanwhile (a read
// past its end ends the process). Any thread may read the view.
#pragma once

#include <cstddef>
#include <string_view>

#include "PKLStandard/Common/CNonCopyable.h"

namespace veltomark_pkl {

class CMappedFile : CNonCopyable {
 public:
  // The first inLength bytes of inFd (none: an empty view); not valid, with errno set,
  // when they cannot be mapped.
  CMappedFile(int inFd, std::size_t inLength);
  ~CMappedFile();

  bool IsValid() const { return m_Valid; }
  const unsigned char* Data() const { return static_cast<const unsigned char*>(m_Data); }
  std::size_t Length() const { return m_Length; }
  std::string_view Text() const { return {static_cast<const char*>(m_Data), m_Length}; }

 private:
  void* m_Data = nullptr;
  std::size_t m_Length = 0;
  bool m_Valid = false;
};

}  // namespace veltomark_pkl
