/*
 * Holds the master side of a pseudo-terminal and talks to the program on the other side through
 * it. A master of -1 means that none was had, and typing and waiting then give false. Text read
 * while waiting is kept in m_Shown until ReadToEnd takes it.
 */
#include "tests/support/PseudoTerminal.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace pkltest {

PseudoTerminal::PseudoTerminal() {
  // O_NOCTTY keeps the terminal from becoming the test program's own controlling terminal, and
  // O_CLOEXEC keeps the master out of the programs it executes.
  m_Master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m_Master < 0) return;
  const char* device = nullptr;
  if (grantpt(m_Master) != 0 || unlockpt(m_Master) != 0 || !(device = ptsname(m_Master))) {
    close(m_Master);
    m_Master = -1;
    return;
  }
  // Copied at once, since ptsname may reuse its buffer.
  m_Device = device;
}

PseudoTerminal::~PseudoTerminal() {
  if (m_Master >= 0) close(m_Master);
}

bool PseudoTerminal::Type(const std::string& inText) {
  return ok() &&
         write(m_Master, inText.data(), inText.size()) == static_cast<ssize_t>(inText.size());
}

bool PseudoTerminal::ReadUntil(const std::string& inText, int inSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(inSeconds);
  char buffer[4096];
  // The search covers all the text kept so far, so a match split between two reads is found, and
  // text already shown matches without reading.
  while (ok() && m_Shown.find(inText) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{m_Master, POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return false;
    const ssize_t got = read(m_Master, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    m_Shown.append(buffer, static_cast<std::size_t>(got));
  }
  return ok();
}

std::string PseudoTerminal::ReadToEnd() {
  std::string shown = std::move(m_Shown);
  m_Shown.clear();
  char buffer[4096];
  for (;;) {
    ssize_t got = read(m_Master, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // EIO once the last holder of the program's side closed it
    shown.append(buffer, static_cast<std::size_t>(got));
  }
  return shown;
}

}  // namespace pkltest
