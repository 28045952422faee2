#include "PKLCore/Linux/Classes/PKLContainerDigestCheck.h"

#include <cerrno>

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

std::optional<CFailure> PKLContainerDigestCheck::mismatch() {
  auto altered = [](std::string inHow) {
    return CFailure(CFailureKind::system, EBADMSG, "", std::move(inHow));
  };
  if (m_Recorded.listUnreadable) return altered("Info.plist's digest list cannot be read");
  if (!m_Stored) return std::nullopt;
  CResult<CSha256Digest> actual = m_Stored->Finish();
  if (!actual) return altered("cannot be checked: " + actual.failure().Reason());
  if (*actual != *m_Recorded.digest) return altered("differs from the digest Info.plist records");
  return std::nullopt;
}

}  // namespace veltomark_pkl
