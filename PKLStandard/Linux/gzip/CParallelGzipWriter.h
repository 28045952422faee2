// Compresses a byte stream into the multi-member gzip form (see CGzipMember.h) on a
// pool of threads and writes the members to a descriptor in order. Members end where
// the content says (CContentCut), so the same stream always gives the same members
// however many threads compress it, and an edit changes only the members around it. Memory stays
// bounded: at most two members per thread are in flight. The owner feeds it from one
// thread; the pool's threads belong to the object and end with it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "PKLStandard/Common/CContentCut.h"
#include "PKLStandard/Common/CNonCopyable.h"

namespace veltomark_pkl {

class CGzipMemberCodec;

class CParallelGzipWriter : CNonCopyable {
 public:
  // inFd stays owned by the caller. inThreads 0 means one per usable core.
  explicit CParallelGzipWriter(int inFd, unsigned inThreads = 0);
  ~CParallelGzipWriter();

  // Appends bytes to the stream. False once anything failed.
  bool Write(const void* inData, size_t inLength);
  // Compresses what is left, writes every member and the end marker. False when
  // anything failed on the way.
  bool Finish();

 private:
  struct CSlot {
    std::vector<unsigned char> input;
    std::vector<unsigned char> output;
    bool done = false;
    bool ok = false;
  };

  void Work();
  // Takes the slot at the front of the queue and compresses it; called with the lock
  // held, which is let go while compressing.
  void EncodeNext(std::unique_lock<std::mutex>& ioLock, CGzipMemberCodec& ioCodec);
  bool Submit();
  bool WriteOldest();

  int m_Fd;
  CContentCut m_Cut;
  bool m_Failed = false;
  std::vector<CSlot> m_Slots;
  size_t m_Submitted = 0;  // members handed to the pool
  size_t m_Written = 0;    // members written out, in order
  std::mutex m_Mutex;
  std::condition_variable m_WorkReady;
  std::condition_variable m_SlotDone;
  std::deque<size_t> m_Queue;
  bool m_Stop = false;
  size_t m_Idle = 0;  // threads waiting for work
  unsigned m_MaxThreads = 1;
  std::vector<std::thread> m_Threads;
  // Compresses on the owner's thread when no thread can be started.
  std::unique_ptr<CGzipMemberCodec> m_OwnCodec;
};

}  // namespace veltomark_pkl
