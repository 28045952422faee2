// A byte range of an open file read through a SHA-256 of it: every byte is read from
// the file at most once, and the digest is computed over exactly the bytes handed on,
// in the file's order. The tail from a given offset is read whole at the start and kept
// (a container's first block lives there); the bytes before it are hashed, on a thread
// of the object's own, as soon as all before them were read, and a piece read ahead of
// that is kept until then. A byte asked for again after it was hashed is not read again:
// the read fails. Reads may come from several threads at once; Finish is called once,
// after the last read.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "PKLStandard/Common/CNonCopyable.h"
#include "PKLStandard/Common/CResult.h"
#include "PKLStandard/Linux/crypto/CSha256.h"
#include "PKLStandard/Linux/io/CFileRange.h"

namespace veltomark_pkl {

class CReadOnceDigest : public CByteSource, CNonCopyable {
 public:
  // inFd stays owned by the caller and must outlive this object. The bytes from
  // inKeptFrom (at most inLength) to the end are read here.
  CReadOnceDigest(int inFd, std::uint64_t inOffset, std::uint64_t inLength,
                  std::uint64_t inKeptFrom);
  // Waits for the hashing thread.
  ~CReadOnceDigest() override;

  std::uint64_t Length() const override { return m_File.Length(); }
  // As a file range reads; -1 with errno EIO for a byte asked for again once hashed, a
  // read beside another of the same bytes, or any read after a failure.
  ssize_t ReadAt(void* outData, std::size_t inLength, std::uint64_t inOffset) const override;

  // Reads the bytes nobody asked for, and gives the digest of the whole range; the
  // first failure (no context): a read's errno, or EIO with a detail when a byte was
  // asked for twice, too much was read ahead, or the file ended before the range.
  CResult<CSha256Digest> Finish();

 private:
  // Bytes held for hashing: beyond the first, a read waits while the hashing thread has
  // work; beyond the second (pieces read far ahead of a gap), the reads fail.
  static constexpr std::uint64_t kHeldWait = 64u << 20;
  static constexpr std::uint64_t kHeldLimit = 512u << 20;

  // Copies the bytes of [inFrom, inTo) that are held into outData (which starts at
  // inBase). Lock held.
  void TakeHeld(unsigned char* outData, std::uint64_t inBase, std::uint64_t inFrom,
                std::uint64_t inTo) const;
  // Hashes the held pieces that follow the hashed bytes, the lock let go while hashing.
  void HashHeld(std::unique_lock<std::mutex>& ioLock) const;
  // Whether a piece that may be hashed now is held. Lock held.
  bool HashableHeld() const { return m_Held.count(m_Hashed) != 0; }
  // The hashing thread's loop, until m_Stop.
  void HashAlong();
  void Fail(const CFailure& inFailure) const;

  CFileRange m_File;
  std::uint64_t m_KeptFrom;
  std::vector<unsigned char> m_Kept;
  mutable std::mutex m_Mutex;
  mutable CSha256 m_Sha;
  mutable std::uint64_t m_Hashed = 0;  // every byte below was hashed or is being hashed
  mutable bool m_Hashing = false;      // a thread hashes, the lock let go
  mutable std::map<std::uint64_t, std::vector<unsigned char>> m_Held;
  mutable std::map<std::uint64_t, std::uint64_t> m_Reading;  // ranges being read: from -> to
  mutable std::uint64_t m_HeldBytes = 0;
  mutable CFailure m_Failure;
  mutable std::condition_variable m_Changed;  // a piece held, hashed, or the end
  bool m_Stop = false;
  std::thread m_Hasher;  // not running where no thread was to be had: readers hash
};

}  // namespace veltomark_pkl
