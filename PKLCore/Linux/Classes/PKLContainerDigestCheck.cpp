/*
 * Finds the SHA-256 a bundle records for a file and compares it with the one computed from the
 * container. The constructor starts the hashing, and matches joins the thread before reading
 * m_Actual or m_Error, which the two threads share. With no digest recorded, nothing is hashed.
 */
#include "PKLCore/Linux/Classes/PKLContainerDigestCheck.h"

#include "PKLPlatform/Bundle/PKLBundle.h"
#include "PKLPlatform/Bundle/PKLBundleDigests.h"
#include "PKLStandard/Common/CStartThread.h"
#include "PKLStandard/Linux/crypto/CFileDigest.h"

namespace veltomark_pkl {

PKLRecordedDigest PKLRecordedDigestOf(const PKLBundle& inBundle, const std::string& inPath) {
  PKLRecordedDigest recorded;
  std::optional<std::string> text =
      inBundle.objectForInfoDictionaryKey(PKLBundleLayout::kFileDigestsKey);
  if (!text) return recorded;
  std::optional<PKLDigestList> list = PKLParseDigestList(*text);
  if (!list) {
    recorded.listUnreadable = true;
    return recorded;
  }
  // The slash keeps siblings out: for /a/App, /a/App2/x does not match, while /a/App/x is looked
  // up as x.
  const std::string prefix = inBundle.bundlePath() + "/";
  if (inPath.rfind(prefix, 0) != 0) return recorded;
  recorded.digest = PKLRecordedFileDigest(*list, inPath.substr(prefix.size()));
  return recorded;
}

PKLContainerDigestCheck::PKLContainerDigestCheck(const CByteSource& inArchive,
                                                 const PKLRecordedDigest& inRecorded)
    : m_Recorded(inRecorded) {
  if (!m_Recorded.digest) return;
  // A small container hashes in less time than a thread takes to start; without a
  // thread to be had, any container is hashed here.
  auto hash = [this, &inArchive] { m_Actual = CSha256OfContainer(inArchive, m_Error); };
  if (inArchive.Length() <= kHashedInPlace || !CTryStartThread(m_Thread, hash)) hash();
}

PKLContainerDigestCheck::~PKLContainerDigestCheck() {
  // Destroying a joinable std::thread ends the process, so a check dropped before matches is
  // called must join here.
  if (m_Thread.joinable()) m_Thread.join();
}

bool PKLContainerDigestCheck::matches(std::string& outReason) {
  if (m_Thread.joinable()) m_Thread.join();
  // Tested before the digest, which an unreadable list also leaves empty: the next test would
  // accept it as unrecorded.
  if (m_Recorded.listUnreadable) {
    outReason = "Info.plist's digest list cannot be read";
    return false;
  }
  if (!m_Recorded.digest) return true;
  if (!m_Actual) {
    outReason = "cannot be checked: " + m_Error;
    return false;
  }
  if (*m_Actual != *m_Recorded.digest) {
    outReason = "differs from the digest Info.plist records";
    return false;
  }
  return true;
}

}  // namespace veltomark_pkl
