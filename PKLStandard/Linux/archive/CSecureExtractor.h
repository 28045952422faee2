// Unpacks the entries of an open libarchive reader below one destination folder and
// nowhere else. Every entry name is checked (no absolute path, no "..") and written
// by CSecureWriter relative to a descriptor of the destination, so the process's
// current folder and umask play no part and are never changed. Refused (the result
// is then false, other entries are still unpacked): device nodes, fifos and sockets,
// names that would pass through a symbolic link, hard links whose target is outside
// the destination or reached through a link, and entries that would replace a
// folder. Set-user-ID and set-group-ID bits are stripped (the file is unpacked
// without them). Only user.* extended attributes are restored; owners only when
// running as root. One object per call, on any thread.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "PKLStandard/Common/CNonCopyable.h"
#include "PKLStandard/Linux/archive/CArchiveHandles.h"

namespace veltomark_pkl {

class CSecureExtractor : CNonCopyable {
 public:
  // inCancel may be null; when it becomes true, unpacking stops between entries or
  // data blocks and the result is false.
  CSecureExtractor(const std::string& inDestination, const std::atomic<bool>* inCancel);

  // Reads every entry of inReader (opened, owned by the caller) and unpacks it. The
  // destination folder (and missing parents) is made once the input has proved to be
  // an archive. True only when every entry was unpacked and the archive ended cleanly.
  bool Run(archive* inReader);

  // The entry name cleaned to a relative path ("a/b"), "" for the destination itself,
  // or nothing when the name is absolute, empty or holds a ".." component.
  static std::optional<std::string> RelativeName(const char* inName);

 private:
  bool Cancelled() const;
  int OpenDestination();

  std::string m_Destination;
  const std::atomic<bool>* m_Cancel;
};

}  // namespace veltomark_pkl
