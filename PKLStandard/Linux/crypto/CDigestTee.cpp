/*
 * Cuts the fed bytes into 256 KiB chunks and passes them through a queue to one hashing thread;
 * the held-back head is added after that thread has ended. Feed fills a chunk without a lock, Hand
 * queues it under the mutex and picks up a used buffer, and Run hashes it and gives the buffer
 * back. One condition variable serves both waits, for room and for work.
 */
#include "PKLStandard/Linux/crypto/CDigestTee.h"

#include <algorithm>
#include <cstring>

namespace veltomark_pkl {

namespace {

// Large enough that handing a chunk over costs little beside hashing it, small
// enough that the hashing thread starts soon after the reader.
constexpr std::size_t kChunk = 256 * 1024;
// Chunks in flight before Feed waits.
constexpr std::size_t kChunksInFlight = 16;

}  // namespace

// m_Thread is the last member, so Run starts when the queue, mutex and hash already exist. The
// reserve in the body touches only m_HeldBack, which Run does not use.
CDigestTee::CDigestTee(std::uint64_t inHeldBack)
    : m_HeldBackLength(inHeldBack), m_Thread([this] { Run(); }) {
  m_HeldBack.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(inHeldBack, kChunk)));
}

CDigestTee::~CDigestTee() {
  {
    // Dropping the queued chunks lets Run leave after the one in hand. After Finish the thread is
    // no longer joinable, so it is not joined twice.
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Closing = true;
    m_Full.clear();
  }
  m_Changed.notify_all();
  if (m_Thread.joinable()) m_Thread.join();
}

void CDigestTee::Feed(const void* inData, std::size_t inLength) {
  const char* data = static_cast<const char*>(inData);
  m_Length += inLength;
  if (m_HeldBack.size() < m_HeldBackLength) {
    std::size_t take = static_cast<std::size_t>(
        std::min<std::uint64_t>(inLength, m_HeldBackLength - m_HeldBack.size()));
    m_HeldBack.append(data, take);
    data += take;
    inLength -= take;
  }
  while (inLength > 0) {
    if (m_Filling.capacity() < kChunk) m_Filling.reserve(kChunk);
    std::size_t take = std::min(inLength, kChunk - m_Filling.size());
    m_Filling.insert(m_Filling.end(), data, data + take);
    data += take;
    inLength -= take;
    if (m_Filling.size() == kChunk) Hand(std::move(m_Filling));
  }
}

void CDigestTee::Hand(std::vector<char>&& inChunk) {
  std::unique_lock<std::mutex> lock(m_Mutex);
  m_Changed.wait(lock, [&] { return m_Full.size() < kChunksInFlight; });
  // inChunk refers to m_Filling itself, so it must move into the queue before m_Filling gets its
  // next buffer.
  m_Full.push_back(std::move(inChunk));
  if (!m_Free.empty()) {
    m_Filling = std::move(m_Free.back());
    m_Free.pop_back();
  } else {
    m_Filling = std::vector<char>();
  }
  m_Filling.clear();
  lock.unlock();
  m_Changed.notify_all();
}

void CDigestTee::Run() {
  std::unique_lock<std::mutex> lock(m_Mutex);
  for (;;) {
    m_Changed.wait(lock, [&] { return !m_Full.empty() || m_Closing; });
    if (m_Full.empty()) break;
    std::vector<char> chunk = std::move(m_Full.front());
    m_Full.pop_front();
    lock.unlock();
    m_Changed.notify_all();
    m_Hash.Update(chunk.data(), chunk.size());
    lock.lock();
    m_Free.push_back(std::move(chunk));
  }
  m_Done = true;
  lock.unlock();
  m_Changed.notify_all();
}

CSha256Digest CDigestTee::Finish() {
  if (!m_Filling.empty()) Hand(std::move(m_Filling));
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Closing = true;
  }
  m_Changed.notify_all();
  m_Thread.join();
  // The join has left m_Hash to this thread alone, so the head goes in last without a lock.
  m_Hash.Update(m_HeldBack.data(), m_HeldBack.size());
  return m_Hash.Finish();
}

}  // namespace veltomark_pkl
