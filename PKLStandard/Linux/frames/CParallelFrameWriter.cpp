#include "PKLStandard/Linux/frames/CParallelFrameWriter.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "PKLStandard/Common/CStartThread.h"
#include "PKLStandard/Linux/frames/CFrameFormat.h"
#include "PKLStandard/Linux/io/CUsableCores.h"
#include "PKLStandard/Linux/io/CWriteAll.h"

namespace veltomark_pkl {

namespace {

// Compression scales to about 16 threads before the tar stream itself is the limit.
constexpr unsigned MAX_THREADS = 16;

}  // namespace

CParallelFrameWriter::CParallelFrameWriter(int inFd, const CFrameFormat& inFormat,
                                           unsigned inThreads)
    : m_Fd(inFd),
      m_Format(inFormat),
      m_Cut(inFormat.FrameMinimum(), inFormat.FrameAverage(), inFormat.FrameMaximum()) {
  unsigned threads = inThreads ? inThreads : UsableCores();
  threads = std::clamp(threads, 1u, MAX_THREADS);
  m_MaxThreads = threads;
  m_Slots.resize(2 * threads);
  m_Slots[0].input.reserve(m_Format.FrameMaximum());
}

CParallelFrameWriter::~CParallelFrameWriter() {
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Stop = true;
  }
  m_WorkReady.notify_all();
  for (std::thread& thread : m_Threads) thread.join();
}

void CParallelFrameWriter::Work() {
  std::unique_ptr<CFrameCodec> codec = m_Format.NewCodec();
  std::unique_lock<std::mutex> lock(m_Mutex);
  while (true) {
    ++m_Idle;
    m_WorkReady.wait(lock, [this] { return m_Stop || !m_Queue.empty(); });
    --m_Idle;
    if (m_Stop) return;
    EncodeNext(lock, *codec);
  }
}

void CParallelFrameWriter::EncodeNext(std::unique_lock<std::mutex>& ioLock, CFrameCodec& ioCodec) {
  CSlot& slot = m_Slots[m_Queue.front()];
  m_Queue.pop_front();
  ioLock.unlock();
  bool ok = ioCodec.Encode(slot.input.data(), slot.input.size(), slot.output);
  ioLock.lock();
  slot.ok = ok;
  slot.done = true;
  m_SlotDone.notify_all();
}

// Waits for the oldest frame in flight and writes it, freeing its slot.
bool CParallelFrameWriter::WriteOldest() {
  CSlot& slot = m_Slots[m_Written % m_Slots.size()];
  {
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_SlotDone.wait(lock, [&] { return slot.done; });
  }
  ++m_Written;
  if (!slot.ok || !WriteAll(m_Fd, slot.output.data(), slot.output.size())) return false;
  slot.input.clear();
  return true;
}

// Hands the slot being filled to the pool and makes the next one ready.
bool CParallelFrameWriter::Submit() {
  size_t index = m_Submitted % m_Slots.size();
  {
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Slots[index].done = false;
    m_Queue.push_back(index);
    // Threads start as work waits for them: a small folder costs no idle threads. Without
    // a thread to be had the frame is compressed here.
    if (m_Threads.size() < m_MaxThreads && m_Queue.size() > m_Idle &&
        !CTryAddThread(m_Threads, [this] { Work(); }) && m_Threads.empty()) {
      if (!m_OwnCodec) m_OwnCodec = m_Format.NewCodec();
      EncodeNext(lock, *m_OwnCodec);
    }
  }
  m_WorkReady.notify_one();
  ++m_Submitted;
  if (m_Submitted - m_Written == m_Slots.size() && !WriteOldest()) return false;
  m_Slots[m_Submitted % m_Slots.size()].input.reserve(m_Format.FrameMaximum());
  return true;
}

bool CParallelFrameWriter::Write(const void* inData, size_t inLength) {
  const unsigned char* data = static_cast<const unsigned char*>(inData);
  while (inLength > 0 && !m_Failed) {
    std::vector<unsigned char>& input = m_Slots[m_Submitted % m_Slots.size()].input;
    // A frame ends where the content says, so the frames after an edit are the same.
    size_t cut = m_Cut.Next(data, inLength);
    size_t step = cut ? cut : inLength;
    input.insert(input.end(), data, data + step);
    data += step;
    inLength -= step;
    if (cut && !Submit()) m_Failed = true;
  }
  return !m_Failed;
}

bool CParallelFrameWriter::Finish() {
  if (m_Failed) return false;
  if (!m_Slots[m_Submitted % m_Slots.size()].input.empty() && !Submit()) {
    m_Failed = true;
    return false;
  }
  while (m_Written < m_Submitted) {
    if (!WriteOldest()) {
      m_Failed = true;
      return false;
    }
  }
  std::unique_ptr<CFrameCodec> codec = m_Format.NewCodec();
  std::vector<unsigned char> end;
  if (!codec->Encode(nullptr, 0, end) || !WriteAll(m_Fd, end.data(), end.size())) m_Failed = true;
  return !m_Failed;
}

}  // namespace veltomark_pkl
