#include "PKLCore/Linux/Classes/PKLContainerDigestCheck.h"

#include "PKLPlatform/Bundle/PKLBundle.h"
#include "PKLPlatform/Bundle/PKLBundleDigests.h"

namespace veltomark_pkl {

namespace {

constexpr std::uint64_t kReadWhole = 1 << 20;

}  // namespace

PKLContainerDigestCheck::PKLContainerDigestCheck(const PKLBundleFileRange& inRange,
                                                 const PKLRecordedDigest& inRecorded)
    : m_Recorded(inRecorded) {
  if (!m_Recorded.digest) {
    m_Archive =
        std::make_unique<CContainerReader>(inRange.fd.Get(), inRange.offset, inRange.length);
    return;
  }
  // A small container is read whole at once, with no hashing thread to start for it.
  const std::uint64_t keptFrom =
      inRange.length <= kReadWhole ? 0 : CContainerReader::FirstBlockAt(inRange.length);
  m_Stored =
      std::make_unique<CReadOnceDigest>(inRange.fd.Get(), inRange.offset, inRange.length, keptFrom);
  m_Archive = std::make_unique<CContainerReader>(*m_Stored);
}

bool PKLContainerDigestCheck::matches(std::string& outReason) {
  if (m_Recorded.listUnreadable) {
    outReason = "Info.plist's digest list cannot be read";
    return false;
  }
  if (!m_Stored) return true;
  CResult<CSha256Digest> actual = m_Stored->Finish();
  if (!actual) {
    outReason = "cannot be checked: " + actual.failure().Reason();
    return false;
  }
  if (*actual != *m_Recorded.digest) {
    outReason = "differs from the digest Info.plist records";
    return false;
  }
  return true;
}

}  // namespace veltomark_pkl
