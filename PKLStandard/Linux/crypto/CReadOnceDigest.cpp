/*
 * Serves reads of a file range while feeding the same bytes, in file order, to one SHA-256. ReadAt
 * copies what is in memory, reads the gaps from the file and queues them in m_Held; HashHeld takes
 * pieces from there as soon as they continue the hashed prefix, on the hashing thread or, without
 * one, on the readers. Finish joins that thread, reads what is left and adds the kept tail last.
 * One mutex guards the shared state, but file reads and hashing run with it released.
 */
#include "PKLStandard/Linux/crypto/CReadOnceDigest.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "PKLStandard/Common/CStartThread.h"

namespace veltomark_pkl {

namespace {

// Bytes hashed at a time where Finish reads what nobody asked for.
constexpr std::size_t kFinishBlock = 1 << 20;

// A failure no call gave an errno for, with what was wrong.
CFailure Refused(std::string inDetail) {
  return CFailure(CFailureKind::system, EIO, "", std::move(inDetail));
}

// Reads exactly [inFrom, inTo) of inFile into outData; the failure when the file cannot
// be read or ends first.
std::optional<CFailure> ReadWhole(const CFileRange& inFile, unsigned char* outData,
                                  std::uint64_t inFrom, std::uint64_t inTo) {
  const auto length = static_cast<std::size_t>(inTo - inFrom);
  ssize_t got = inFile.ReadAt(outData, length, inFrom);
  if (got < 0) return CFailure(CFailureKind::system, errno, "");
  // A short count is taken as the end of the file, so the rest is not tried again.
  if (static_cast<std::size_t>(got) != length)
    return Refused("the file ended before its recorded length");
  return std::nullopt;
}

}  // namespace

CReadOnceDigest::CReadOnceDigest(int inFd, std::uint64_t inOffset, std::uint64_t inLength,
                                 std::uint64_t inKeptFrom)
    : m_File(inFd, inOffset, inLength), m_KeptFrom(std::min(inKeptFrom, inLength)) {
  m_Kept.resize(static_cast<std::size_t>(inLength - m_KeptFrom));
  // A constructor has no result to return, so the failure is stored and comes out of the first
  // ReadAt or Finish.
  if (auto failure = ReadWhole(m_File, m_Kept.data(), m_KeptFrom, inLength)) m_Failure = *failure;
  // A range with nothing but its tail is hashed at the end; without a thread to be had,
  // the readers hash.
  if (m_KeptFrom > 0) CTryStartThread(m_Hasher, [this] { HashAlong(); });
}

CReadOnceDigest::~CReadOnceDigest() {
  {
    // Set under the lock, so the hashing thread cannot miss it between testing its condition and
    // going to sleep.
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Stop = true;
  }
  m_Changed.notify_all();
  if (m_Hasher.joinable()) m_Hasher.join();
}

void CReadOnceDigest::HashAlong() {
  std::unique_lock<std::mutex> lock(m_Mutex);
  while (true) {
    m_Changed.wait(lock, [this] { return m_Stop || (!m_Hashing && HashableHeld()); });
    HashHeld(lock);
    // Pieces already in line are still hashed after m_Stop; those behind a gap are left to Finish.
    if (m_Stop && !HashableHeld()) return;
  }
}

void CReadOnceDigest::Fail(const CFailure& inFailure) const {
  if (!m_Failure.IsSet()) m_Failure = inFailure;
}

void CReadOnceDigest::TakeHeld(unsigned char* outData, std::uint64_t inBase, std::uint64_t inFrom,
                               std::uint64_t inTo) const {
  // upper_bound finds the first piece starting after inFrom, so the one before it may still cover
  // inFrom. If that one ends too early, the from < to test skips it.
  auto it = m_Held.upper_bound(inFrom);
  if (it != m_Held.begin()) --it;
  for (; it != m_Held.end() && it->first < inTo; ++it) {
    const std::uint64_t from = std::max(inFrom, it->first);
    const std::uint64_t to = std::min(inTo, it->first + it->second.size());
    if (from < to)
      std::memcpy(outData + (from - inBase), it->second.data() + (from - it->first), to - from);
  }
}

void CReadOnceDigest::HashHeld(std::unique_lock<std::mutex>& ioLock) const {
  while (!m_Hashing) {
    auto it = m_Held.find(m_Hashed);
    if (it == m_Held.end()) return;
    std::vector<unsigned char> piece = std::move(it->second);
    m_Held.erase(it);
    m_HeldBytes -= piece.size();
    // Advanced before the lock is released, so a reader asking for these bytes meanwhile is
    // refused. m_Hashing keeps other threads off m_Sha until the update is done, which also keeps
    // the pieces in order.
    m_Hashed += piece.size();
    m_Hashing = true;
    ioLock.unlock();
    m_Sha.Update(piece.data(), piece.size());
    ioLock.lock();
    m_Hashing = false;
    m_Changed.notify_all();
  }
}

ssize_t CReadOnceDigest::ReadAt(void* outData, std::size_t inLength, std::uint64_t inOffset) const {
  const std::uint64_t size = Length();
  if (inOffset >= size) return 0;
  // Clamping the length first keeps the sum from overflowing: with size 100, offset 90 and length
  // 20, end is 100 and 10 bytes are returned.
  const std::uint64_t end = inOffset + std::min<std::uint64_t>(inLength, size - inOffset);
  auto* out = static_cast<unsigned char*>(outData);
  std::unique_lock<std::mutex> lock(m_Mutex);
  auto failed = [&] {
    errno = EIO;
    return -1;
  };
  if (m_Failure.IsSet()) return failed();
  // The tail comes from memory and may be read any number of times. With m_KeptFrom 80, a read of
  // 70 to 100 copies 20 bytes to out + 10 and leaves 70 to 80 for the steps below.
  if (end > m_KeptFrom) {
    const std::uint64_t from = std::max(inOffset, m_KeptFrom);
    std::memcpy(out + (from - inOffset), m_Kept.data() + (from - m_KeptFrom), end - from);
  }
  const std::uint64_t bodyEnd = std::min(end, m_KeptFrom);
  if (inOffset >= bodyEnd) return static_cast<ssize_t>(end - inOffset);

  // Testing the first byte is enough, since the hashed bytes are a prefix of the range.
  if (inOffset < m_Hashed) {
    Fail(Refused("its byte at " + std::to_string(inOffset) +
                 " was asked for again after it was checked"));
    return failed();
  }
  // Ranges being read do not overlap, so only the nearest one before inOffset can reach into it.
  // With 100 to 200 being read, a request at 150 steps back and is refused, while one at 200
  // passes.
  auto reading = m_Reading.upper_bound(inOffset);
  if (reading != m_Reading.begin() && std::prev(reading)->second > inOffset) --reading;
  if (reading != m_Reading.end() && reading->first < bodyEnd) {
    Fail(Refused("its bytes at " + std::to_string(inOffset) + " were asked for twice at once"));
    return failed();
  }
  // What is held is copied; the rest, the gaps between held pieces, is read from the file.
  TakeHeld(out, inOffset, inOffset, bodyEnd);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> gaps;
  std::uint64_t at = inOffset;
  auto held = m_Held.upper_bound(inOffset);
  if (held != m_Held.begin() && std::prev(held)->first + std::prev(held)->second.size() > inOffset)
    --held;
  // Walks the held pieces in order and notes what lies between them: a request for 0 to 100 with
  // 20 to 40 held gives the gaps 0 to 20 and 40 to 100.
  for (; at < bodyEnd; ++held) {
    const std::uint64_t next = held == m_Held.end() ? bodyEnd : std::min(held->first, bodyEnd);
    if (at < next) gaps.emplace_back(at, next);
    if (held == m_Held.end()) break;
    at = std::max(at, held->first + held->second.size());
  }
  // Registered before the lock is released, so an overlapping reader is turned away instead of
  // reading the same bytes a second time.
  for (const auto& [from, to] : gaps) m_Reading[from] = to;
  lock.unlock();
  std::optional<CFailure> unread;
  for (const auto& [from, to] : gaps)
    if (!unread) unread = ReadWhole(m_File, out + (from - inOffset), from, to);
  lock.lock();
  for (const auto& [from, to] : gaps) m_Reading.erase(from);
  if (unread) {
    Fail(*unread);
    return failed();
  }
  const bool hasher = m_Hasher.joinable();
  for (const auto& [from, to] : gaps) {
    // A held piece may sit between two gaps and has to be hashed before the second is in line.
    // With 20 to 40 held, hashing the gap 0 to 20 lets this call take the piece, and the gap from
    // 40 then matches m_Hashed.
    if (!hasher) HashHeld(lock);
    const unsigned char* bytes = out + (from - inOffset);
    if (!hasher && from == m_Hashed && !m_Hashing) {
      // Hashed from the caller's own buffer, which stays valid until this call returns.
      m_Hashed = to;
      m_Hashing = true;
      lock.unlock();
      m_Sha.Update(bytes, to - from);
      lock.lock();
      m_Hashing = false;
      continue;
    }
    if (m_HeldBytes + (to - from) > kHeldLimit) {
      Fail(Refused("more than " + std::to_string(kHeldLimit >> 20) +
                   " MiB were read ahead of the check"));
      return failed();
    }
    // Copied, because the caller may reuse its buffer once this call returns.
    m_Held.emplace(from, std::vector<unsigned char>(bytes, bytes + (to - from)));
    m_HeldBytes += to - from;
  }
  if (!hasher) {
    HashHeld(lock);
    return static_cast<ssize_t>(end - inOffset);
  }
  m_Changed.notify_all();
  // A reader ahead of a hashing thread that has work waits for it to catch up.
  m_Changed.wait(lock, [this] {
    // The last condition prevents a deadlock: when the next piece to hash is not held, only
    // another read can supply it, so a reader with 70 MiB waiting behind a gap must return.
    return m_HeldBytes <= kHeldWait || m_Failure.IsSet() || (!m_Hashing && !HashableHeld());
  });
  return static_cast<ssize_t>(end - inOffset);
}

CResult<CSha256Digest> CReadOnceDigest::Finish() {
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Stop = true;
  }
  m_Changed.notify_all();
  if (m_Hasher.joinable()) m_Hasher.join();
  std::unique_lock<std::mutex> lock(m_Mutex);
  HashHeld(lock);
  std::vector<unsigned char> block;
  // Each step reads up to the next held piece, at most kFinishBlock at a time, so held bytes are
  // not read twice. With m_Hashed 0 and a piece held at 3 MiB, three blocks are read and HashHeld
  // then takes the piece.
  while (!m_Failure.IsSet() && m_Hashed < m_KeptFrom) {
    auto held = m_Held.lower_bound(m_Hashed);
    const std::uint64_t next = held == m_Held.end() ? m_KeptFrom : held->first;
    const std::uint64_t to = std::min<std::uint64_t>(next, m_Hashed + kFinishBlock);
    block.resize(static_cast<std::size_t>(to - m_Hashed));
    if (auto failure = ReadWhole(m_File, block.data(), m_Hashed, to)) {
      Fail(*failure);
      break;
    }
    m_Sha.Update(block.data(), block.size());
    m_Hashed = to;
    HashHeld(lock);
  }
  if (m_Failure.IsSet()) return m_Failure;
  // The tail was read first but ends the range, so it is hashed last.
  m_Sha.Update(m_Kept.data(), m_Kept.size());
  return m_Sha.Finish();
}

}  // namespace veltomark_pkl
