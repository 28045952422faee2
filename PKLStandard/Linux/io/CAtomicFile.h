// A file written under a temporary name beside its final path and renamed over it
// only when Commit() is called, so that readers never see a partial file. Without
// Commit() the temporary file is removed when the object goes. One thread at a time.
#pragma once

#include <string>

#include "PKLStandard/Common/CNonCopyable.h"

namespace veltomark_pkl {

class CAtomicFile : CNonCopyable {
 public:
  // Creates the temporary file (mode 0666 less the umask); IsOpen() tells whether
  // that worked.
  explicit CAtomicFile(const std::string& inPath);
  ~CAtomicFile();

  bool IsOpen() const { return m_Fd >= 0; }
  // The descriptor to write to; owned by this object.
  int Descriptor() const { return m_Fd; }
  // Flushes, closes and renames the file to its final path. False (and the temporary
  // file removed) on any failure.
  bool Commit();

 private:
  void Discard();

  std::string m_Path;
  std::string m_TempPath;
  int m_Fd = -1;
};

}  // namespace veltomark_pkl
