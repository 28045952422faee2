// Requests for the main thread, and the modal loop that serves them: the part of a
// window system that needs no window at all. Any thread may post and abort; only the
// main thread (the one that built the queue) runs the loop. An abort that arrives
// while no loop runs ends the next loop at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace veltomark_pkl {

class PKLMainThreadQueue {
 public:
  PKLMainThreadQueue();
  // Requests still queued are dropped; nobody may be waiting on one by then.
  ~PKLMainThreadQueue() = default;
  PKLMainThreadQueue(const PKLMainThreadQueue&) = delete;
  PKLMainThreadQueue& operator=(const PKLMainThreadQueue&) = delete;

  bool isMainThread() const { return std::this_thread::get_id() == m_MainThread; }

  // Queues inTask for the main thread; with inWaitUntilDone, blocks until it has run.
  // On the main thread itself a waiting request runs at once.
  void perform(std::function<void()> inTask, bool inWaitUntilDone);

  // Serves requests until abort() is called (or was called before). Main thread.
  void runUntilAborted();
  void abort();

 private:
  struct Request {
    std::function<void()> task;
    std::atomic<bool> done = false;
  };

  std::thread::id m_MainThread;
  std::mutex m_Mutex;
  std::condition_variable m_Changed;
  std::deque<std::shared_ptr<Request>> m_Requests;
  bool m_AbortRequested = false;
  // Queued requests plus a pending abort; read without the lock while looking for work.
  std::atomic<size_t> m_Pending = 0;
};

}  // namespace veltomark_pkl
