// The launcher's handling of SIGINT, SIGTERM, SIGHUP and SIGQUIT. The relay installs
// a handler for them (one relay in the process at a time): while a started child
// runs, each one is passed on to the child; before that, the first one is kept as
// the pending signal and raises the cancel flag, so that unpacking stops and the
// run can end with 128 + N. No thread of its own: the handler does the work in
// whichever thread the signal reaches.
// All members are safe from any thread.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <functional>

namespace veltomark_pkl {

class PKLSignalRelay {
 public:
  PKLSignalRelay();
  // Blocks the signals in the calling thread and puts the earlier handlers back.
  ~PKLSignalRelay();
  PKLSignalRelay(const PKLSignalRelay&) = delete;
  PKLSignalRelay& operator=(const PKLSignalRelay&) = delete;

  // The signals the relay takes over.
  static sigset_t relayedSignals();
  // The signal mask the process had when the relay was made; started children get it.
  const sigset_t& originalMask() const { return m_OriginalMask; }

  // The first signal received while no child ran, or 0.
  int pendingSignal() const { return m_Pending.load(); }
  // The last signal passed on to a started child, or 0: how it ended was asked for.
  int passedOnSignal() const { return m_PassedOn.load(); }
  // True once a signal is pending.
  const std::atomic<bool>& cancelFlag() const { return m_Cancel; }

  // Calls inStart unless a signal is pending; inStart starts a child and returns its
  // process id, or -1. The start and the hand-over of later signals to the child are
  // one step, so no signal falls between them. Returns what inStart returned, or -1
  // without calling it.
  pid_t startChild(const std::function<pid_t()>& inStart);
  // The child has ended (not yet reaped): signals are no longer passed on. When it
  // returns, no handler is still passing one on.
  void childEnded();

 private:
  static void onSignal(int inSignal, siginfo_t* inInfo, void* inContext);
  void received(int inSignal, int inCode);
  void passOn(pid_t inChild, int inSignal, int inCode) const;

  sigset_t m_OriginalMask;
  struct sigaction m_Previous[4];
  PKLSignalRelay* m_Outer = nullptr;
  std::atomic<pid_t> m_Child{-1};
  std::atomic<int> m_InHandler{0};
  std::atomic<int> m_Pending{0};
  std::atomic<int> m_PassedOn{0};
  std::atomic<int> m_PendingCode{0};
  std::atomic<bool> m_Cancel{false};
};

}  // namespace veltomark_pkl
