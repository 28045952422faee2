// The check of one container (Info.datx or Data.datx) against the digest the bundle's
// Info.plist records for it, made on a thread of its own while the container is
// unpacked: it reads the container through the same open file and reader as the
// unpacking, so a file put in the container's place meanwhile is not what is checked.
// A bundle made before digests records none: nothing is checked. The caller makes no
// check for a container that is missing or cannot be opened (nothing is unpacked from
// it). Made, asked and dropped on one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "PKLStandard/Common/CNonCopyable.h"
#include "PKLStandard/Linux/crypto/CSha256.h"
#include "PKLStandard/Linux/io/CByteSource.h"

namespace veltomark_pkl {

class PKLBundle;

// What a bundle records for one of its files.
struct PKLRecordedDigest {
  bool listUnreadable = false;          // a digest list that does not read: damaged
  std::optional<CSha256Digest> digest;  // nothing when the file has none
};

// The record for the file at inPath, which lies inside inBundle's folder.
PKLRecordedDigest PKLRecordedDigestOf(const PKLBundle& inBundle, const std::string& inPath);

class PKLContainerDigestCheck : CNonCopyable {
 public:
  // Starts hashing the container whose archive inArchive reads, when something is to
  // be checked: on a thread of its own, or at once for a container of at most
  // kHashedInPlace bytes or when no thread can be started. inArchive must outlive the
  // check.
  PKLContainerDigestCheck(const CByteSource& inArchive, const PKLRecordedDigest& inRecorded);
  // Waits for the hashing thread.
  ~PKLContainerDigestCheck();

  // False, with the reason, when the container differs from its record or the record
  // cannot be read; waits for the hashing. Once only.
  bool matches(std::string& outReason);

 private:
  static constexpr std::uint64_t kHashedInPlace = 1 << 20;

  PKLRecordedDigest m_Recorded;
  std::optional<CSha256Digest> m_Actual;
  std::string m_Error;
  std::thread m_Thread;
};

}  // namespace veltomark_pkl
