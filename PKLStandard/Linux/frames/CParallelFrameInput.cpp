#include "PKLStandard/Linux/frames/CParallelFrameInput.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "PKLStandard/Common/CStartThread.h"
#include "PKLStandard/Linux/frames/CFrameFormat.h"
#include "PKLStandard/Linux/io/CUsableCores.h"

namespace veltomark_pkl {

namespace {

// Decoding with four threads already outruns writing the files; more threads only
// add memory.
constexpr unsigned MAX_THREADS = 8;

// Gives the pages of ioBuffer's storage past its first inKeep bytes back to the system,
// which reads them as zeros when they are touched again: a buffer that once held a large
// frame then costs memory as one of inKeep bytes does.
void ForgetPagesPast(std::vector<unsigned char>& ioBuffer, size_t inKeep) {
  if (ioBuffer.capacity() <= inKeep) return;
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<uintptr_t>(ioBuffer.data());
  const uintptr_t from = (start + inKeep + page - 1) & ~(page - 1);
  const uintptr_t to = (start + ioBuffer.capacity()) & ~(page - 1);
  if (from < to) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

}  // namespace

CParallelFrameInput::CParallelFrameInput(const CByteSource& inSource, const CFrameFormat& inFormat,
                                         unsigned inThreads)
    : m_Source(inSource), m_Format(inFormat), m_FileSize(static_cast<off_t>(inSource.Length())) {
  unsigned threads = inThreads ? inThreads : UsableCores();
  // No more threads than frames to share out.
  const auto smallest = static_cast<off_t>(inFormat.SmallestFrame());
  off_t frames = m_FileSize / smallest + 1;
  threads = static_cast<unsigned>(std::min<off_t>(threads, frames));
  threads = std::clamp(threads, 1u, MAX_THREADS);
  m_Slots.resize(std::max<size_t>(2, inFormat.FramesInFlight(threads)));
  m_Budget = inFormat.BytesInFlight(threads);
  if (!inThreads && m_FileSize < smallest) return;
  // Without a thread to be had the reader decodes each frame itself.
  for (unsigned i = 0; i < threads; ++i)
    if (!CTryAddThread(m_Threads, [this] { Work(); })) break;
}

CParallelFrameInput::~CParallelFrameInput() {
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Stop = true;
  }
  m_Claimable.notify_all();
  for (std::thread& thread : m_Threads) thread.join();
}

bool CParallelFrameInput::Recognises(const CByteSource& inSource, const CFrameFormat& inFormat) {
  unsigned char head[CFrameFormat::MAX_HEAD_SIZE];
  return inSource.ReadExactly(head, inFormat.HeadSize(), 0) && inFormat.StartsFrame(head);
}

void CParallelFrameInput::Work() {
  std::unique_ptr<CFrameCodec> codec = m_Format.NewCodec();
  std::unique_lock<std::mutex> lock(m_Mutex);
  while (true) {
    m_Claimable.wait(lock, [this] {
      return m_Stop || (!m_ScanEnded && m_NextIndex < m_Consumed + m_Slots.size() &&
                        (m_NextIndex == m_Consumed || m_Held < m_Budget));
    });
    if (m_Stop) return;
    ClaimAndDecode(lock, *codec);
  }
}

void CParallelFrameInput::ClaimAndDecode(std::unique_lock<std::mutex>& ioLock,
                                         CFrameCodec& ioCodec) {
  // Claim the next frame: its head tells where the one after it starts.
  size_t index = m_NextIndex++;
  CSlot& slot = m_Slots[index % m_Slots.size()];
  slot.index = index;
  slot.state = CState::Busy;
  off_t offset = m_NextOffset;
  // The head stays where the frame is read to: each byte of the source is read once.
  const size_t head = m_Format.HeadSize();
  slot.compressed.resize(head);
  std::optional<uint32_t> size;
  if (offset + static_cast<off_t>(head) <= m_FileSize &&
      m_Source.ReadExactly(slot.compressed.data(), head, static_cast<std::uint64_t>(offset)))
    size = m_Format.FrameSize(slot.compressed.data());
  bool last = false;
  if (!size || offset + static_cast<off_t>(*size) > m_FileSize) {
    m_ScanEnded = true;
    m_Total = index + 1;
    slot.state = CState::Failed;
    m_Finished.notify_all();
    return;
  }
  m_Held += *size + m_Format.FrameMaximum();
  m_NextOffset = offset + *size;
  if (m_NextOffset == m_FileSize) {
    m_ScanEnded = true;
    m_Total = index + 1;
    last = true;
  }
  ioLock.unlock();

  slot.compressed.resize(*size);
  bool ok = m_Source.ReadExactly(slot.compressed.data() + head, *size - head,
                                 static_cast<std::uint64_t>(offset) + head) &&
            ioCodec.Decode(slot.compressed.data(), *size, slot.data) &&
            (!last || slot.data.empty());  // the end marker closes the file

  ioLock.lock();
  m_Held = m_Held - m_Format.FrameMaximum() + slot.data.size();
  slot.state = ok ? CState::Done : CState::Failed;
  m_Finished.notify_all();
}

CParallelFrameInput::CSlot* CParallelFrameInput::AwaitCurrent(
    std::unique_lock<std::mutex>& ioLock) {
  if (m_Threads.empty() && m_NextIndex == m_Consumed) {
    if (!m_ReaderCodec) m_ReaderCodec = m_Format.NewCodec();
    ClaimAndDecode(ioLock, *m_ReaderCodec);
  }
  CSlot& slot = m_Slots[m_Consumed % m_Slots.size()];
  m_Finished.wait(ioLock, [&] {
    return slot.index == m_Consumed && (slot.state == CState::Done || slot.state == CState::Failed);
  });
  return slot.state == CState::Failed ? nullptr : &slot;
}

void CParallelFrameInput::ReleaseCurrent() {
  CSlot& slot = m_Slots[m_Consumed % m_Slots.size()];
  m_Held -= slot.compressed.size() + slot.data.size();
  // Most frames are near the average: one far past it keeps no more filled than one and
  // a half times that, which few frames reach (so they seldom find those pages gone).
  const size_t usual = m_Format.FrameMinimum() + m_Format.FrameAverage();
  ForgetPagesPast(slot.compressed, usual + usual / 2);
  ForgetPagesPast(slot.data, usual + usual / 2);
  ++m_Consumed;
  m_Claimable.notify_all();
}

bool CParallelFrameInput::PeekFirst(const unsigned char** outData, size_t* outLength) {
  std::unique_lock<std::mutex> lock(m_Mutex);
  CSlot* slot = AwaitCurrent(lock);
  if (!slot) return false;
  *outData = slot->data.data();
  *outLength = slot->data.size();
  return true;
}

ssize_t CParallelFrameInput::Read(const void** outBuffer) {
  std::unique_lock<std::mutex> lock(m_Mutex);
  *outBuffer = nullptr;
  if (m_Holding) {
    m_Holding = false;
    ReleaseCurrent();
  }
  while (!m_Failed && !m_Ended) {
    if (m_ScanEnded && m_Consumed >= m_Total) {
      m_Ended = true;
      break;
    }
    CSlot* slot = AwaitCurrent(lock);
    if (!slot) {
      m_Failed = true;
      break;
    }
    if (slot->data.empty()) {
      ReleaseCurrent();
      continue;
    }
    m_Holding = true;
    *outBuffer = slot->data.data();
    return static_cast<ssize_t>(slot->data.size());
  }
  return m_Failed ? -1 : 0;
}

bool CParallelFrameInput::Finish() {
  const void* ignored;
  while (true) {
    ssize_t got = Read(&ignored);
    if (got < 0) return false;
    if (got == 0) return true;
  }
}

}  // namespace veltomark_pkl
