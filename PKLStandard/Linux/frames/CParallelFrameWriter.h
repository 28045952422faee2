// Compresses a byte stream into a frame format (CFrameFormat.h) on a pool of threads
// and writes the frames to a descriptor in order, then the end marker. Frames end where
// the content says (CContentCut, within the format's bounds), so the same stream always
// gives the same frames however many threads compress it, and an edit changes only the
// frames around it. Memory stays bounded: at most two frames per thread are in flight.
// The owner feeds it from one thread; the pool's threads belong to the object and end
// with it.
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

class CFrameCodec;
class CFrameFormat;

class CParallelFrameWriter : CNonCopyable {
 public:
  // inFd and inFormat stay owned by the caller; the format must outlive this object.
  // inThreads 0 means one per usable core.
  CParallelFrameWriter(int inFd, const CFrameFormat& inFormat, unsigned inThreads = 0);
  ~CParallelFrameWriter();

  // Appends bytes to the stream. False once anything failed.
  bool Write(const void* inData, size_t inLength);
  // Compresses what is left, writes every frame and the end marker. False when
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
  void EncodeNext(std::unique_lock<std::mutex>& ioLock, CFrameCodec& ioCodec);
  bool Submit();
  bool WriteOldest();

  int m_Fd;
  const CFrameFormat& m_Format;
  CContentCut m_Cut;
  bool m_Failed = false;
  std::vector<CSlot> m_Slots;
  size_t m_Submitted = 0;  // frames handed to the pool
  size_t m_Written = 0;    // frames written out, in order
  std::mutex m_Mutex;
  std::condition_variable m_WorkReady;
  std::condition_variable m_SlotDone;
  std::deque<size_t> m_Queue;
  bool m_Stop = false;
  size_t m_Idle = 0;  // threads waiting for work
  unsigned m_MaxThreads = 1;
  std::vector<std::thread> m_Threads;
  // Compresses on the owner's thread when no thread can be started.
  std::unique_ptr<CFrameCodec> m_OwnCodec;
};

}  // namespace veltomark_pkl
