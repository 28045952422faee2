/*
 * Hands whole files from the submitting thread to a few workers through a queue guarded by one
 * mutex. A job counts as pending from its submission until its file is closed, and the file work
 * itself runs without the lock. Results gather in one outcome, which Drain() returns without
 * resetting, so a problem shows in later calls as well.
 */
#include "PKLStandard/Linux/archive/CFileWriterPool.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "PKLStandard/Common/CStartThread.h"
#include "PKLStandard/Linux/io/CWriteAll.h"

namespace veltomark_pkl {

namespace {

// Bytes of file content waiting at most.
constexpr size_t MAX_PENDING_BYTES = 8 << 20;

}  // namespace

// Both limits are at least 1; with room for no job, Submit() would wait forever.
CFileWriterPool::CFileWriterPool(unsigned inThreads, size_t inMaxPending)
    : m_MaxPending(std::max<size_t>(inMaxPending, 1)), m_MaxThreads(std::max(inThreads, 1u)) {}

CFileWriterPool::~CFileWriterPool() {
  Drain();
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Stop = true;
  }
  m_WorkReady.notify_all();
  for (std::thread& thread : m_Threads) thread.join();
}

void CFileWriterPool::Submit(CJob inJob) {
  std::unique_lock<std::mutex> lock(m_Mutex);
  // The bytes are tested before this job's are added, so the total can pass the limit by one job.
  m_Progress.wait(lock, [this] {
    return m_PendingBytes < MAX_PENDING_BYTES && m_Queue.size() + m_Busy < m_MaxPending;
  });
  m_PendingBytes += inJob.data.size();
  // The set holds a path once. A second job for a path still pending would lose its mark when the
  // first one ends, hence the owner's duty to ask IsPending() first.
  m_Pending.insert(inJob.path);
  m_Queue.push_back(std::move(inJob));
  // Threads start as work waits for them: a few files cost no idle threads. Without a
  // thread to be had the job is written here.
  if (m_Threads.size() < m_MaxThreads && m_Queue.size() > m_Idle &&
      !CTryAddThread(m_Threads, [this] { Work(); }) && m_Threads.empty()) {
    WriteNext(lock);
    return;
  }
  m_WorkReady.notify_one();
}

bool CFileWriterPool::IsPending(const std::string& inPath) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  if (m_Pending.empty()) return false;
  const std::string_view path(inPath);
  // For "a/b/c" this looks up "a/b/c", "a/b" and "a"; the transparent hash spares a string for
  // each.
  for (size_t end = path.size(); end != std::string_view::npos && end > 0;
       end = path.rfind('/', end - 1)) {
    if (m_Pending.find(path.substr(0, end)) != m_Pending.end()) return true;
  }
  return false;
}

CFileWriterPool::COutcome CFileWriterPool::Drain() {
  std::unique_lock<std::mutex> lock(m_Mutex);
  // An empty queue is not enough, as jobs already taken off it may still be being written.
  m_Progress.wait(lock, [this] { return m_Queue.empty() && m_Busy == 0; });
  return m_Outcome;
}

void CFileWriterPool::Work() {
  std::unique_lock<std::mutex> lock(m_Mutex);
  while (true) {
    ++m_Idle;
    m_WorkReady.wait(lock, [this] { return m_Stop || !m_Queue.empty(); });
    --m_Idle;
    // Stopping ends a thread only once the queue is empty, so no queued job is dropped.
    if (m_Queue.empty()) return;
    WriteNext(lock);
  }
}

// The queue must not be empty on entry. The lock is held again on return.
void CFileWriterPool::WriteNext(std::unique_lock<std::mutex>& ioLock) {
  CJob job = std::move(m_Queue.front());
  m_Queue.pop_front();
  ++m_Busy;
  ioLock.unlock();

  bool refused = false, failed = false;
  int error = 0;
  int fd = CreateFileAt(job.folder->fd, job.name.c_str());
  if (fd < 0) {
    error = errno;
    (errno == ENOSPC || errno == EDQUOT ? failed : refused) = true;
  } else {
    // Metadata follows the content, because writing would change the modification time again.
    if (!WriteAllAt(fd, job.data.data(), job.data.size(), 0) || !job.metadata.ApplyTo(fd)) {
      error = errno;
      failed = true;
    }
    // Some file systems report a failed write only at close; an earlier error keeps its errno.
    if (close(fd) != 0) {
      if (error == 0) error = errno;
      failed = true;
    }
  }
  size_t bytes = job.data.size();
  std::string path = std::move(job.path);
  job = CJob();  // lets go of the folder outside the lock

  ioLock.lock();
  --m_Busy;
  m_PendingBytes -= bytes;
  // Erased only after the close, so a path no longer pending has its file finished or given up.
  m_Pending.erase(path);
  m_Outcome.refused |= refused;
  m_Outcome.failed |= failed;
  if (m_Outcome.error == 0) m_Outcome.error = error;
  m_Progress.notify_all();
}

}  // namespace veltomark_pkl
