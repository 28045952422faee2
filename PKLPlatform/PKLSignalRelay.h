// The launcher's handling of SIGINT, SIGTERM, SIGHUP and SIGQUIT. The relay blocks
// them in the thread that builds it (which must be the only thread so far, so every
// later thread inherits the mask) and receives them on a watcher thread of its own:
// while a started child runs, each one is passed on to the child; before that, the
// first one is kept as the pending signal and raises the cancel flag, so that
// unpacking stops and the run can end with 128 + N.
// All members are safe from any thread.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace veltomark_pkl {

class PKLSignalRelay {
 public:
  PKLSignalRelay();
  // Stops the watcher; the signals stay blocked.
  ~PKLSignalRelay();
  PKLSignalRelay(const PKLSignalRelay&) = delete;
  PKLSignalRelay& operator=(const PKLSignalRelay&) = delete;

  // The signals the relay takes over.
  static sigset_t relayedSignals();
  // The signal mask the process had before the relay; started children get it back.
  const sigset_t& originalMask() const { return m_OriginalMask; }

  // The first signal received while no child ran, or 0.
  int pendingSignal() const { return m_Pending.load(); }
  // True once a signal is pending.
  const std::atomic<bool>& cancelFlag() const { return m_Cancel; }

  // Calls inStart unless a signal is pending; inStart starts a child and returns its
  // process id, or -1. The start and the hand-over of later signals to the child are
  // one step, so no signal falls between them. Returns what inStart returned, or -1
  // without calling it.
  pid_t startChild(const std::function<pid_t()>& inStart);
  // The child has ended (not yet reaped): signals are no longer passed on.
  void childEnded();

 private:
  void watch();

  sigset_t m_OriginalMask;
  int m_SignalFd = -1;
  int m_StopFd = -1;
  std::mutex m_Mutex;
  pid_t m_Child = -1;
  std::atomic<int> m_Pending{0};
  std::atomic<bool> m_Cancel{false};
  std::thread m_Watcher;
};

}  // namespace veltomark_pkl
