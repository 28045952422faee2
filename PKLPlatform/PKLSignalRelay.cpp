#include "PKLPlatform/PKLSignalRelay.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace veltomark_pkl {

sigset_t PKLSignalRelay::relayedSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, sig);
  return set;
}

PKLSignalRelay::PKLSignalRelay() {
  sigset_t set = relayedSignals();
  pthread_sigmask(SIG_BLOCK, &set, &m_OriginalMask);
  m_SignalFd = signalfd(-1, &set, SFD_CLOEXEC);
  m_StopFd = eventfd(0, EFD_CLOEXEC);
  if (m_SignalFd < 0 || m_StopFd < 0) {
    // Without descriptors nothing can be relayed: the signals keep their usual effect.
    if (m_SignalFd >= 0) close(m_SignalFd);
    if (m_StopFd >= 0) close(m_StopFd);
    m_SignalFd = m_StopFd = -1;
    pthread_sigmask(SIG_SETMASK, &m_OriginalMask, nullptr);
    return;
  }
  m_Watcher = std::thread([this] { watch(); });
}

PKLSignalRelay::~PKLSignalRelay() {
  if (!m_Watcher.joinable()) return;
  std::uint64_t one = 1;
  while (write(m_StopFd, &one, sizeof one) < 0 && errno == EINTR) {
  }
  m_Watcher.join();
  close(m_SignalFd);
  close(m_StopFd);
}

void PKLSignalRelay::watch() {
  pollfd fds[2] = {{m_SignalFd, POLLIN, 0}, {m_StopFd, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    signalfd_siginfo info;
    if (read(m_SignalFd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
    int sig = static_cast<int>(info.ssi_signo);
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Child > 0) {
      // A signal from the terminal (Ctrl-C, Ctrl-\, hang-up) goes to the whole
      // foreground process group, the child included: passing it on would deliver
      // it twice.
      bool fromTerminal = info.ssi_code == SI_KERNEL && getpgid(m_Child) == getpgrp();
      if (!fromTerminal) kill(m_Child, sig);
    } else {
      int none = 0;
      m_Pending.compare_exchange_strong(none, sig);
      m_Cancel.store(true);
    }
  }
}

pid_t PKLSignalRelay::startChild(const std::function<pid_t()>& inStart) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  if (m_Pending.load() != 0) return -1;
  pid_t child = inStart();
  if (child > 0) m_Child = child;
  return child;
}

void PKLSignalRelay::childEnded() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_Child = -1;
}

}  // namespace veltomark_pkl
