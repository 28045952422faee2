/*
 * Lets a worker thread hash up to a front that the writer moves. Reached raises the front and
 * wakes Run, which has Hash catch up, publishes the outcome under the mutex and sleeps until the
 * front has moved again. Finish waits for that outcome, or hashes by itself when no thread was
 * started.
 */
#include "PKLPlatform/Update/PKLHashBehind.h"

#include <algorithm>
#include <cerrno>

#include "PKLStandard/Common/CStartThread.h"
#include "PKLStandard/Linux/io/CFileRange.h"

namespace veltomark_pkl {

namespace {

// Bytes read out, and hashed, at a time.
constexpr std::uint64_t RUN_LENGTH = 4 << 20;

}  // namespace

PKLHashBehind::PKLHashBehind(const std::string& inName, int inFd, const CMappedFile& inMapped,
                             std::vector<PKLByteRange> inRanges)
    : m_Name(inName), m_Fd(inFd), m_Mapped(inMapped), m_Ranges(std::move(inRanges)) {
  m_Started = CTryStartThread(m_Thread, [this] { Run(); });
}

// The flag is looked at only between passes, so a Hash under way runs to its end before the join
// returns.
PKLHashBehind::~PKLHashBehind() {
  {
    std::lock_guard lock(m_Mutex);
    m_Abandoned = true;
  }
  m_Changed.notify_all();
  if (m_Thread.joinable()) m_Thread.join();
}

void PKLHashBehind::Reached(std::uint64_t inOffset) {
  {
    std::lock_guard lock(m_Mutex);
    m_Reached = std::max(m_Reached, inOffset);
  }
  m_Changed.notify_all();
}

CResult<std::vector<CSha256Digest>> PKLHashBehind::Finish() {
  if (m_Started) {
    std::unique_lock lock(m_Mutex);
    // Without a failure this returns only once Reached has told an offset that covers the last
    // range.
    m_Changed.wait(lock, [&] { return m_AllHashed || m_Failure; });
  } else {
    m_Failure = Hash(m_Reached);
  }
  if (m_Failure) return *m_Failure;
  return m_Digests;
}

void PKLHashBehind::Run() {
  std::unique_lock lock(m_Mutex);
  for (std::uint64_t to = 0;;) {
    // Hashing runs unlocked, so Reached never waits for a read.
    lock.unlock();
    std::optional<CFailure> failure = Hash(to);
    lock.lock();
    m_Done = to;
    m_AllHashed = Complete();
    m_Failure = std::move(failure);
    m_Changed.notify_all();
    if (m_Failure || m_AllHashed) return;
    // Comparing with m_Done also catches a front that moved during the pass, whose notification
    // found nobody waiting.
    m_Changed.wait(lock, [&] { return m_Reached > m_Done || m_Abandoned; });
    if (m_Abandoned) return;
    to = m_Reached;
  }
}

// Resumes in the middle of a range: for offset 100 and length 50, a front of 120 hashes 20 bytes
// and breaks, and a front of 200 hashes the other 30 and adds the digest.
std::optional<CFailure> PKLHashBehind::Hash(std::uint64_t inTo) {
  while (!Complete()) {
    const auto [offset, length] = m_Ranges[m_Digests.size()];
    m_At = std::max(m_At, offset);
    const std::uint64_t stop = std::min(offset + length, inTo);
    while (m_At < stop) {
      const std::size_t run = static_cast<std::size_t>(std::min(stop - m_At, RUN_LENGTH));
      if (m_Mapped.IsValid()) {
        m_Sha.Update(m_Mapped.Data() + m_At, run);
      } else {
        m_Buffer.resize(run);
        errno = 0;
        if (!CFileRange(m_Fd, m_At, run).ReadExactly(m_Buffer.data(), run, 0))
          return CSystemFailure("cannot read " + m_Name);
        m_Sha.Update(m_Buffer.data(), run);
      }
      m_At += run;
    }
    if (m_At < offset + length) break;
    m_Digests.push_back(m_Sha.Finish());
  }
  return std::nullopt;
}

}  // namespace veltomark_pkl
