// Writes small regular files on a few threads while the archive is read on: creating
// many small files is bound by the file system's per-file work, which runs in
// parallel (7,700 files: 0.30 s on one thread, 0.15 s on four). The owner submits
// whole files and must not touch a path, or anything below it, while it IsPending();
// Drain() waits for every file. Memory is bounded by the bytes waiting, and the
// folders kept open for waiting files by the number of files that may wait. The owner
// calls from one thread; the threads belong to the object and end with it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "PKLStandard/Common/CNonCopyable.h"
#include "PKLStandard/Linux/archive/CDiskEntry.h"

namespace veltomark_pkl {

class CFileWriterPool : CNonCopyable {
 public:
  struct CJob {
    std::shared_ptr<const CFolderHandle> folder;
    std::string path;  // relative to the destination, for IsPending()
    std::string name;  // in the folder
    std::vector<char> data;
    CEntryMetadata metadata;
  };

  // Files of at most this size are worth handing over.
  static constexpr size_t MAX_FILE_SIZE = 256 * 1024;

  // inMaxPending: files that may wait at once (each holds its folder open), at least 1.
  CFileWriterPool(unsigned inThreads, size_t inMaxPending);
  ~CFileWriterPool();

  // Queues the file; waits while too many bytes are waiting.
  void Submit(CJob inJob);
  // True when the path, or one of its folders, is a file still being written.
  bool IsPending(const std::string& inPath);
  // Waits until every submitted file is written. Tells whether all of them were
  // written (refused: a folder in the way; failed: a full disk or the like).
  struct COutcome {
    bool refused = false;
    bool failed = false;
    int error = 0;  // errno of the first file that was refused or failed
  };
  COutcome Drain();

 private:
  void Work();
  // Takes the job at the front of the queue and writes it; called with the lock held,
  // which is let go while writing.
  void WriteNext(std::unique_lock<std::mutex>& ioLock);

  std::mutex m_Mutex;
  std::condition_variable m_WorkReady;
  std::condition_variable m_Progress;
  std::deque<CJob> m_Queue;
  struct CPathHash {
    using is_transparent = void;
    size_t operator()(std::string_view inPath) const {
      return std::hash<std::string_view>()(inPath);
    }
  };
  std::unordered_set<std::string, CPathHash, std::equal_to<>> m_Pending;
  size_t m_MaxPending;
  size_t m_PendingBytes = 0;
  size_t m_Busy = 0;
  COutcome m_Outcome;
  bool m_Stop = false;
  size_t m_Idle = 0;  // threads waiting for work
  unsigned m_MaxThreads;
  std::vector<std::thread> m_Threads;
};

}  // namespace veltomark_pkl
