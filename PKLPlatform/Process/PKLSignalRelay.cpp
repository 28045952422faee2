#include "PKLPlatform/Process/PKLSignalRelay.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>

namespace veltomark_pkl {

namespace {

constexpr int kRelayed[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

std::atomic<PKLSignalRelay*> s_Active{nullptr};

}  // namespace

sigset_t PKLSignalRelay::relayedSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kRelayed) sigaddset(&set, sig);
  return set;
}

PKLSignalRelay::PKLSignalRelay() {
  pthread_sigmask(SIG_SETMASK, nullptr, &m_OriginalMask);
  m_Outer = s_Active.exchange(this);
  struct sigaction action {};
  action.sa_sigaction = &PKLSignalRelay::onSignal;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  // One handler at a time: the relayed signals wait while one is handled.
  action.sa_mask = relayedSignals();
  for (std::size_t i = 0; i < std::size(kRelayed); ++i)
    sigaction(kRelayed[i], &action, &m_Previous[i]);
  // Signals that the caller had blocked reach the relay from now on.
  sigset_t set = relayedSignals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

PKLSignalRelay::~PKLSignalRelay() {
  sigset_t set = relayedSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  for (std::size_t i = 0; i < std::size(kRelayed); ++i)
    sigaction(kRelayed[i], &m_Previous[i], nullptr);
  s_Active.store(m_Outer);
}

void PKLSignalRelay::onSignal(int inSignal, siginfo_t* inInfo, void*) {
  const int savedErrno = errno;
  if (PKLSignalRelay* relay = s_Active.load()) relay->received(inSignal, inInfo->si_code);
  errno = savedErrno;
}

// Async-signal-safe: atomics and system calls only.
void PKLSignalRelay::received(int inSignal, int inCode) {
  m_InHandler.fetch_add(1);
  pid_t child = m_Child.load();
  if (child > 0) {
    m_PassedOn.store(inSignal);
    passOn(child, inSignal, inCode);
  } else {
    int none = 0;
    if (m_Pending.compare_exchange_strong(none, inSignal)) m_PendingCode.store(inCode);
    m_Cancel.store(true);
  }
  m_InHandler.fetch_sub(1);
}

void PKLSignalRelay::passOn(pid_t inChild, int inSignal, int inCode) const {
  // A signal from the terminal (Ctrl-C, Ctrl-\, hang-up) goes to the whole
  // foreground process group, the child included: passing it on would deliver it
  // twice.
  bool fromTerminal = inCode == SI_KERNEL && getpgid(inChild) == getpgrp();
  if (!fromTerminal) kill(inChild, inSignal);
}

pid_t PKLSignalRelay::startChild(const std::function<pid_t()>& inStart) {
  // Blocked here while the child starts; one that arrives meanwhile is handled, and
  // so passed on, once the child is known.
  sigset_t set = relayedSignals(), previous;
  pthread_sigmask(SIG_BLOCK, &set, &previous);
  pid_t child = -1;
  if (m_Pending.load() == 0) {
    child = inStart();
    if (child > 0) m_Child.store(child);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (child > 0) {
    // Another thread may have taken a signal while the child was being started: it
    // belongs to the child.
    int code = m_PendingCode.load();
    if (int late = m_Pending.exchange(0)) {
      m_PassedOn.store(late);
      passOn(child, late, code);
    }
  }
  return child;
}

void PKLSignalRelay::childEnded() {
  m_Child.store(-1);
  // A handler that read the process id before it was cleared has to be done with
  // it before the caller reaps the child and the id becomes free for reuse.
  while (m_InHandler.load() != 0) sched_yield();
}

}  // namespace veltomark_pkl
