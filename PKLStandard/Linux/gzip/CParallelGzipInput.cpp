#include "PKLStandard/Linux/gzip/CParallelGzipInput.h"

#include <algorithm>
#include <optional>

#include "PKLStandard/Common/CStartThread.h"
#include "PKLStandard/Linux/gzip/CGzipMember.h"

namespace veltomark_pkl {

namespace {

// Inflating with four threads already outruns writing the files; more threads only
// add memory.
constexpr unsigned MAX_THREADS = 8;
// Members compress to this or more.
constexpr off_t SMALLEST_MEMBER = 128 * 1024;

}  // namespace

CParallelGzipInput::CParallelGzipInput(const CByteSource& inSource, unsigned inThreads)
    : m_Source(inSource), m_FileSize(static_cast<off_t>(inSource.Length())) {
  unsigned threads = inThreads ? inThreads : CGzipMemberCodec::UsableCores();
  // No more threads than members to share out (members compress to 0.1 MiB or more).
  off_t members = m_FileSize / SMALLEST_MEMBER + 1;
  // A 300 KiB file gives 300 / 128 + 1 = 3, so at most three threads and six slots.
  threads = static_cast<unsigned>(std::min<off_t>(threads, members));
  threads = std::clamp(threads, 1u, MAX_THREADS);
  // Sized before the first thread starts and not changed after, because threads hold references to
  // slots while the lock is free.
  m_Slots.resize(2 * threads);
  if (!inThreads && m_FileSize < SMALLEST_MEMBER) return;
  // Without a thread to be had the reader inflates each member itself.
  for (unsigned i = 0; i < threads; ++i)
    if (!CTryAddThread(m_Threads, [this] { Work(); })) break;
}

CParallelGzipInput::~CParallelGzipInput() {
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Set under the mutex, so that a worker about to sleep cannot miss the wake-up. One that is
    // inflating finishes its member before it sees this.
    m_Stop = true;
  }
  m_Claimable.notify_all();
  for (std::thread& thread : m_Threads) thread.join();
}

bool CParallelGzipInput::Recognises(const CByteSource& inSource) {
  unsigned char header[CGzipMemberCodec::HEADER_SIZE];
  // A broken size field in the first member is damage, not another kind of file.
  return inSource.ReadExactly(header, sizeof header, 0) && CGzipMemberCodec::IsMemberHeader(header);
}

void CParallelGzipInput::Work() {
  CGzipMemberCodec codec;
  std::unique_lock<std::mutex> lock(m_Mutex);
  while (true) {
    // With 8 slots and the reader at member 3, member 10 may be claimed but 11 must wait, as it
    // would overwrite slot 3.
    m_Claimable.wait(lock, [this] {
      return m_Stop || (!m_ScanEnded && m_NextIndex < m_Consumed + m_Slots.size());
    });
    if (m_Stop) return;
    ClaimAndDecode(lock, codec);
  }
}

void CParallelGzipInput::ClaimAndDecode(std::unique_lock<std::mutex>& ioLock,
                                        CGzipMemberCodec& ioCodec) {
  // Claim the next member: its header tells where the one after it starts.
  size_t index = m_NextIndex++;
  CSlot& slot = m_Slots[index % m_Slots.size()];
  slot.index = index;
  slot.state = CState::Busy;
  off_t offset = m_NextOffset;
  // The header stays where the member is read to: each byte of the source is read once.
  constexpr size_t HEADER = CGzipMemberCodec::HEADER_SIZE;
  slot.compressed.resize(HEADER);
  std::optional<uint32_t> size;
  if (offset + static_cast<off_t>(HEADER) <= m_FileSize &&
      m_Source.ReadExactly(slot.compressed.data(), HEADER, static_cast<std::uint64_t>(offset)))
    size = CGzipMemberCodec::MemberSize(slot.compressed.data());
  bool last = false;
  if (!size || offset + static_cast<off_t>(*size) > m_FileSize) {
    m_ScanEnded = true;
    m_Total = index + 1;
    slot.state = CState::Failed;
    m_Finished.notify_all();
    return;
  }
  m_NextOffset = offset + *size;
  if (m_NextOffset == m_FileSize) {
    m_ScanEnded = true;
    m_Total = index + 1;
    last = true;
  }
  ioLock.unlock();

  slot.compressed.resize(*size);
  bool ok = m_Source.ReadExactly(slot.compressed.data() + HEADER, *size - HEADER,
                                 static_cast<std::uint64_t>(offset) + HEADER) &&
            ioCodec.Decode(slot.compressed.data(), *size, slot.data) &&
            (!last || slot.data.empty());  // the end marker closes the file

  ioLock.lock();
  slot.state = ok ? CState::Done : CState::Failed;
  m_Finished.notify_all();
}

CParallelGzipInput::CSlot* CParallelGzipInput::AwaitCurrent(std::unique_lock<std::mutex>& ioLock) {
  // The indexes differ when PeekFirst has already claimed this member, which must not be claimed
  // twice.
  if (m_Threads.empty() && m_NextIndex == m_Consumed) {
    if (!m_ReaderCodec) m_ReaderCodec = std::make_unique<CGzipMemberCodec>();
    ClaimAndDecode(ioLock, *m_ReaderCodec);
  }
  CSlot& slot = m_Slots[m_Consumed % m_Slots.size()];
  // The index is compared too, since the slot may still show Done for the member that used it
  // before.
  m_Finished.wait(ioLock, [&] {
    return slot.index == m_Consumed && (slot.state == CState::Done || slot.state == CState::Failed);
  });
  return slot.state == CState::Failed ? nullptr : &slot;
}

// Leaves m_Consumed and m_Holding alone, so the first Read returns this same data.
bool CParallelGzipInput::PeekFirst(const unsigned char** outData, size_t* outLength) {
  std::unique_lock<std::mutex> lock(m_Mutex);
  CSlot* slot = AwaitCurrent(lock);
  if (!slot) return false;
  *outData = slot->data.data();
  *outLength = slot->data.size();
  return true;
}

ssize_t CParallelGzipInput::Read(const void** outBuffer) {
  std::unique_lock<std::mutex> lock(m_Mutex);
  *outBuffer = nullptr;
  // Gives back the slot handed out by the last call; a worker may overwrite that buffer from here
  // on.
  if (m_Holding) {
    m_Holding = false;
    ++m_Consumed;
    m_Claimable.notify_all();
  }
  while (!m_Failed && !m_Ended) {
    // Tested before waiting, because a member past the total would never arrive.
    if (m_ScanEnded && m_Consumed >= m_Total) {
      m_Ended = true;
      break;
    }
    CSlot* slot = AwaitCurrent(lock);
    if (!slot) {
      m_Failed = true;
      break;
    }
    // Skipped, the end marker included: returning its length of 0 would tell the caller that the
    // content has ended.
    if (slot->data.empty()) {
      ++m_Consumed;
      m_Claimable.notify_all();
      continue;
    }
    m_Holding = true;
    *outBuffer = slot->data.data();
    return static_cast<ssize_t>(slot->data.size());
  }
  return m_Failed ? -1 : 0;
}

bool CParallelGzipInput::Finish() {
  const void* ignored;
  while (true) {
    ssize_t got = Read(&ignored);
    if (got < 0) return false;
    if (got == 0) return true;
  }
}

}  // namespace veltomark_pkl
