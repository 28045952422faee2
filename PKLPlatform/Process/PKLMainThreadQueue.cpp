#include "PKLPlatform/Process/PKLMainThreadQueue.h"

#include <sched.h>

#include <chrono>

namespace veltomark_pkl {

namespace {

// Handing a request to the main thread and its completion back costs two thread
// wake-ups, each far longer than the requests themselves (a progress value), and the
// requests of a small payload come a few hundred microseconds apart. Both sides
// therefore look for a while before they sleep, where there is a second core for the
// other side to run on meanwhile; the main thread has nothing else to do then.
constexpr auto SPIN_TIME = std::chrono::microseconds(500);

bool SpinningPays() {
  static const bool s_Pays = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
  }();
  return s_Pays;
}

template <typename Ready>
void SpinUntil(Ready inReady) {
  if (!SpinningPays()) return;
  const auto until = std::chrono::steady_clock::now() + SPIN_TIME;
  // Yielding lets the other side run at once should both share a core after all.
  while (!inReady() && std::chrono::steady_clock::now() < until) sched_yield();
}

}  // namespace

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
  m_Pending.fetch_add(1, std::memory_order_release);
  m_Changed.notify_all();
  if (!inWaitUntilDone) return;
  lock.unlock();
  SpinUntil([&] { return request->done.load(std::memory_order_acquire); });
  lock.lock();
  m_Changed.wait(lock, [&] { return request->done.load(std::memory_order_relaxed); });
}

void PKLMainThreadQueue::runUntilAborted() {
  std::unique_lock<std::mutex> lock(m_Mutex);
  for (;;) {
    if (m_AbortRequested) {
      m_AbortRequested = false;
      m_Pending.fetch_sub(1, std::memory_order_relaxed);
      return;
    }
    if (m_Requests.empty()) {
      lock.unlock();
      SpinUntil([&] { return m_Pending.load(std::memory_order_acquire) != 0; });
      lock.lock();
      if (m_Requests.empty() && !m_AbortRequested) m_Changed.wait(lock);
      continue;
    }
    std::shared_ptr<Request> request = std::move(m_Requests.front());
    m_Requests.pop_front();
    m_Pending.fetch_sub(1, std::memory_order_relaxed);
    lock.unlock();
    try {
      request->task();
    } catch (...) {
      // The waiting caller is released before the failure goes on.
      lock.lock();
      request->done.store(true, std::memory_order_release);
      m_Changed.notify_all();
      throw;
    }
    request->task = nullptr;
    lock.lock();
    request->done.store(true, std::memory_order_release);
    m_Changed.notify_all();
  }
}

void PKLMainThreadQueue::abort() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  if (!m_AbortRequested) m_Pending.fetch_add(1, std::memory_order_release);
  m_AbortRequested = true;
  m_Changed.notify_all();
}

}  // namespace veltomark_pkl
