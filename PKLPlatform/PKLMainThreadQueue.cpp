#include "PKLPlatform/PKLMainThreadQueue.h"

namespace veltomark_pkl {

PKLMainThreadQueue::PKLMainThreadQueue() : m_MainThread(std::this_thread::get_id()) {}

void PKLMainThreadQueue::perform(std::function<void()> inTask, bool inWaitUntilDone) {
  if (inWaitUntilDone && isMainThread()) {
    inTask();
    return;
  }
  auto request = std::make_shared<Request>();
  request->task = std::move(inTask);
  std::unique_lock<std::mutex> lock(m_Mutex);
  m_Requests.push_back(request);
  m_Changed.notify_all();
  if (inWaitUntilDone) m_Changed.wait(lock, [&] { return request->done; });
}

void PKLMainThreadQueue::runUntilAborted() {
  std::unique_lock<std::mutex> lock(m_Mutex);
  for (;;) {
    if (m_AbortRequested) {
      m_AbortRequested = false;
      return;
    }
    if (m_Requests.empty()) {
      m_Changed.wait(lock);
      continue;
    }
    std::shared_ptr<Request> request = std::move(m_Requests.front());
    m_Requests.pop_front();
    lock.unlock();
    try {
      request->task();
    } catch (...) {
      // The waiting caller is released before the failure goes on.
      lock.lock();
      request->done = true;
      m_Changed.notify_all();
      throw;
    }
    request->task = nullptr;
    lock.lock();
    request->done = true;
    m_Changed.notify_all();
  }
}

void PKLMainThreadQueue::abort() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_AbortRequested = true;
  m_Changed.notify_all();
}

}  // namespace veltomark_pkl
