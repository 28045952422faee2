/*
 * Opens the controlling side of a pseudo-terminal and keeps the device name of the other side, so
 * a test can type to a program and read what it prints.
 */
#include "tests/support/PseudoTerminal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

namespace pkltest {

PseudoTerminal::PseudoTerminal() {
  // O_NOCTTY keeps this from becoming the test's controlling terminal, and O_CLOEXEC keeps it out
  // of programs the test starts.
  m_Master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m_Master < 0) return;
  const char* device = nullptr;
  if (grantpt(m_Master) != 0 || unlockpt(m_Master) != 0 || !(device = ptsname(m_Master))) {
    close(m_Master);
    m_Master = -1;
    return;
  }
  m_Device = device;
}

PseudoTerminal::~PseudoTerminal() {
  if (m_Master >= 0) close(m_Master);
}

bool PseudoTerminal::Type(const std::string& inText) {
  // A partial write counts as failure.
  return ok() &&
         write(m_Master, inText.data(), inText.size()) == static_cast<ssize_t>(inText.size());
}

std::string PseudoTerminal::ReadToEnd() {
  std::string shown;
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
