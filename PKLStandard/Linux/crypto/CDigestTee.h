// A SHA-256 computed on a thread of its own beside a reader: the reader hands over the
// bytes it reads (they are copied, so its buffer is free again at once) and asks for
// the digest at the end. It lets a container be checked while it is unpacked without
// slowing the inflating down or reading it twice.
//
// Feed and Finish are called by one thread (the reader); the hashing thread is the
// object's own. When the hashing falls behind, Feed waits for room, so memory stays
// bounded (a few MiB).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PKLStandard/Common/CNonCopyable.h"
#include "PKLStandard/Linux/crypto/CSha256.h"

namespace veltomark_pkl {

class CDigestTee : CNonCopyable {
 public:
  // inHeldBack: the first so many bytes fed are hashed after all the others. Fed the
  // decoded bytes of a container longer than one block with the block length, the
  // tee gives the digest of the container file as stored (whose first block is at
  // its back), though the reader reads it in decoded order.
  explicit CDigestTee(std::uint64_t inHeldBack = 0);
  // Stops the hashing thread; a tee may be dropped without Finish.
  ~CDigestTee();

  void Feed(const void* inData, std::size_t inLength);
  // The digest of every byte fed, in the order above; waits for the hashing thread.
  // Once only.
  CSha256Digest Finish();
  // The number of bytes fed so far.
  std::uint64_t Length() const { return m_Length; }

 private:
  void Hand(std::vector<char>&& inChunk);
  void Run();

  std::string m_HeldBack;
  std::uint64_t m_HeldBackLength;
  std::uint64_t m_Length = 0;
  std::vector<char> m_Filling;  // the chunk being filled by Feed

  std::mutex m_Mutex;
  std::condition_variable m_Changed;
  std::deque<std::vector<char>> m_Full;   // chunks waiting to be hashed
  std::vector<std::vector<char>> m_Free;  // hashed chunks, kept for reuse
  bool m_Closing = false;
  bool m_Done = false;
  CSha256 m_Hash;  // the hashing thread's, until m_Done
  std::thread m_Thread;
};

}  // namespace veltomark_pkl
