// The SHA-256 of byte ranges of a file that is being written, each range hashed on its
// own in the file's order as the bytes before a moving front come into place, on a thread
// of the object's own (on the caller's, in Finish, where none can be started): read in
// place through a mapping when one is given, else read out. Reached and Finish come from
// the writer's threads; the ranges are in order and apart.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "PKLPlatform/Bundle/PKLBundleDigests.h"
#include "PKLStandard/Common/CFailure.h"
#include "PKLStandard/Common/CNonCopyable.h"
#include "PKLStandard/Common/CResult.h"
#include "PKLStandard/Linux/crypto/CSha256.h"
#include "PKLStandard/Linux/io/CMappedFile.h"

namespace veltomark_pkl {

class PKLHashBehind : CNonCopyable {
 public:
  // inFd (named inName in failures) and inMapped (valid or not) stay the caller's and
  // must outlive this object.
  PKLHashBehind(const std::string& inName, int inFd, const CMappedFile& inMapped,
                std::vector<PKLByteRange> inRanges);
  // Stops hashing, whether done or not.
  ~PKLHashBehind();

  // The bytes before inOffset are in place (a smaller offset than told before changes
  // nothing).
  void Reached(std::uint64_t inOffset);

  // Once every byte of the ranges is in place: the digest of each range, in order; the
  // failure (context: the file) when one could not be read.
  CResult<std::vector<CSha256Digest>> Finish();

 private:
  // On the thread that hashes.
  bool Complete() const { return m_Digests.size() == m_Ranges.size(); }
  void Run();
  // Hashes on up to inTo; m_Digests grows by each range hashed whole.
  std::optional<CFailure> Hash(std::uint64_t inTo);

  const std::string m_Name;
  int m_Fd;
  const CMappedFile& m_Mapped;
  const std::vector<PKLByteRange> m_Ranges;
  // The hashing's own, touched only by the thread that hashes.
  CSha256 m_Sha;
  std::uint64_t m_At = 0;
  std::vector<unsigned char> m_Buffer;
  std::vector<CSha256Digest> m_Digests;
  std::mutex m_Mutex;
  std::condition_variable m_Changed;
  std::uint64_t m_Reached = 0;
  std::uint64_t m_Done = 0;
  bool m_AllHashed = false;
  std::optional<CFailure> m_Failure;
  bool m_Abandoned = false;
  bool m_Started = false;
  std::thread m_Thread;
};

}  // namespace veltomark_pkl
