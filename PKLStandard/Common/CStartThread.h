// Starting a thread where the system may refuse one (a limit on the user's tasks, a
// cgroup's pids.max): false instead of an exception, so that the caller does the work
// on a thread it already has.
#pragma once

#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace veltomark_pkl {

// Starts inWork on outThread (a std::thread or std::jthread), which must not be running.
template <class Thread, class F>
bool CTryStartThread(Thread& outThread, F&& inWork) {
  try {
    outThread = Thread(std::forward<F>(inWork));
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// Starts inWork on a thread added to ioThreads.
template <class F>
bool CTryAddThread(std::vector<std::thread>& ioThreads, F&& inWork) {
  ioThreads.reserve(ioThreads.size() + 1);
  std::thread thread;
  if (!CTryStartThread(thread, std::forward<F>(inWork))) return false;
  ioThreads.push_back(std::move(thread));
  return true;
}

}  // namespace veltomark_pkl
