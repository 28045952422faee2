// One container (Info.datx, Data.datx) read for unpacking and, when a digest is to be
// checked, read through a SHA-256 of it: each byte comes from the file once, and the
// digest covers exactly the bytes the unpacking is handed (CReadOnceDigest.h). A bundle
// made before digests records none, and without a trusted-keys policy none is checked
// (an unsigned list can be rewritten with what it covers): then the container is read
// as it is. The caller makes no check for a container that is missing or cannot be
// opened (nothing is unpacked from it). Made, asked and dropped on one thread; the
// archive may be read from several.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "PKLPlatform/Bundle/PKLBundleDigests.h"
#include "PKLPlatform/Bundle/PKLBundleFile.h"
#include "PKLStandard/Common/CNonCopyable.h"
#include "PKLStandard/Linux/archive/CContainerReader.h"
#include "PKLStandard/Linux/crypto/CReadOnceDigest.h"
#include "PKLStandard/Linux/crypto/CSha256.h"

namespace veltomark_pkl {

class PKLBundle;

class PKLContainerDigestCheck : CNonCopyable {
 public:
  // The container open in inRange, which must outlive the check; inRecorded is what is
  // to be checked (nothing: no check).
  PKLContainerDigestCheck(const PKLBundleFileRange& inRange, const PKLRecordedDigest& inRecorded);

  // The archive the container holds, its rotation undone: what is unpacked.
  const CByteSource& archive() const { return *m_Archive; }

  // EBADMSG (no context; detail: how) when the container differs from its record, cannot
  // be read whole or the record cannot be read; reads what the unpacking left unread.
  // After the last read of the archive; once only.
  std::optional<CFailure> mismatch();

 private:
  PKLRecordedDigest m_Recorded;
  std::unique_ptr<CReadOnceDigest> m_Stored;
  std::unique_ptr<CContainerReader> m_Archive;
};

}  // namespace veltomark_pkl
