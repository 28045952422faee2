// Unpacks the entries of an open archive below one destination folder and nowhere
// else. Every entry passes the CEntryScreen (no absolute path, no "..", nothing
// through a link, nothing outside the named top-level folder) and is written by
// CSecureWriter relative to a descriptor of the destination, so the process's current
// folder and umask play no part and are never changed. Refused entries make the
// result false while the other entries are still unpacked. Set-user-ID and
// set-group-ID bits are stripped (the file is unpacked without them). Only user.*
// extended attributes are restored; owners only when running as root. One object per
// call, on any thread.
#pragma once

#include <atomic>
#include <string>

#include "PKLStandard/Common/CFailure.h"
#include "PKLStandard/Common/CNonCopyable.h"
#include "PKLStandard/Linux/archive/CArchiveInput.h"

namespace veltomark_pkl {

class CSecureExtractor : CNonCopyable {
 public:
  // inCancel may be null; when it becomes true, unpacking stops between entries or
  // data blocks and the result is false. inTopLevel empty: any top-level name.
  CSecureExtractor(const std::string& inDestination, const std::string& inTopLevel,
                   const std::atomic<bool>* inCancel);

  // Reads every entry of inInput (opened) and unpacks it. The destination folder (and
  // missing parents) is made once the input has proved to be an archive. True only
  // when every entry was unpacked and the archive ended cleanly; otherwise the first
  // failure's reason is in outFailure.
  bool Run(CArchiveInput& inInput, CFailure& outFailure);
  // Every file and folder gets its mode without write bits (set once its content is
  // written, as every mode is).
  void LeaveReadOnly() { m_ReadOnly = true; }

 private:
  bool Cancelled() const;
  int OpenDestination();

  std::string m_Destination;
  std::string m_TopLevel;
  const std::atomic<bool>* m_Cancel;
  bool m_ReadOnly = false;
};

}  // namespace veltomark_pkl
