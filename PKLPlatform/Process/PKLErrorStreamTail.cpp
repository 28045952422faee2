#include "PKLPlatform/Process/PKLErrorStreamTail.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "PKLPlatform/Process/PKLSignalRelay.h"
#include "PKLStandard/Linux/io/CWriteAll.h"

namespace veltomark_pkl {

namespace {

void CloseFd(int& ioFd) {
  if (ioFd >= 0) close(ioFd);
  ioFd = -1;
}

// The rest of the stream copied by a process of its own, which outlives the launcher
// and closes everything else it got from it (locks among them). Only async-signal-safe
// calls after the fork: the launcher has other threads.
void HandOver(int inReadFd, int inOutFd) {
  const sigset_t relayed = PKLSignalRelay::relayedSignals();
  const pid_t pid = fork();
  if (pid != 0) return;  // the launcher, or no process: then the others meet a closed pipe
  struct sigaction standard = {};
  standard.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal)
    if (sigismember(&relayed, signal) == 1) sigaction(signal, &standard, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (dup2(inReadFd, 0) < 0 || dup2(inOutFd, 1) < 0) _exit(1);
  close_range(2, ~0U, 0);
  char buffer[65536];
  for (;;) {
    const ssize_t length = read(0, buffer, sizeof buffer);
    if (length < 0 && errno == EINTR) continue;
    if (length <= 0) _exit(0);
    for (ssize_t at = 0; at < length;) {
      const ssize_t written = write(1, buffer + at, static_cast<std::size_t>(length - at));
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) break;  // nowhere to go: what is read is dropped
      at += written;
    }
  }
}

// The last kLines lines of inText, each with its end; a first line cut short (inCut) is
// left out. A last line without its end counts as a line.
std::string LastLines(const std::string& inText, bool inCut) {
  std::vector<std::string> lines;
  std::string::size_type at = 0;
  while (at < inText.size()) {
    std::string::size_type end = inText.find('\n', at);
    end = end == std::string::npos ? inText.size() : end + 1;
    lines.push_back(inText.substr(at, end - at));
    at = end;
  }
  if (inCut && !lines.empty()) lines.erase(lines.begin());
  std::string last;
  for (std::size_t i = lines.size() > PKLErrorStreamTail::kLines
                           ? lines.size() - PKLErrorStreamTail::kLines
                           : 0;
       i < lines.size(); ++i)
    last += lines[i];
  return last;
}

}  // namespace

PKLErrorStreamTail::PKLErrorStreamTail(int inOutFd) : m_OutFd(inOutFd) {
  int stream[2], stop[2];
  if (pipe2(stream, O_CLOEXEC) != 0) return;
  if (pipe2(stop, O_CLOEXEC) != 0) {
    close(stream[0]);
    close(stream[1]);
    return;
  }
  m_ReadFd = stream[0];
  m_WriteFd = stream[1];
  m_StopRead = stop[0];
  m_StopWrite = stop[1];
  try {
    m_Thread = std::thread([this] { copy(); });
  } catch (const std::system_error&) {
    for (int* fd : {&m_ReadFd, &m_WriteFd, &m_StopRead, &m_StopWrite}) CloseFd(*fd);
  }
}

PKLErrorStreamTail::~PKLErrorStreamTail() {
  if (m_Thread.joinable()) finish();
}

void PKLErrorStreamTail::programStarted() {
  CloseFd(m_WriteFd);
}

void PKLErrorStreamTail::copy() {
  char buffer[65536];
  int wait = -1;  // until the stream ends, then the grace finish gives
  for (;;) {
    struct pollfd fds[2] = {{m_ReadFd, POLLIN, 0}, {m_StopRead, POLLIN, 0}};
    const int ready = poll(fds, wait < 0 ? 2 : 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;  // the grace is over, the stream still held
    if (wait < 0 && fds[1].revents != 0) {
      wait = m_GraceMilliseconds.load();
      continue;
    }
    const ssize_t length = read(m_ReadFd, buffer, sizeof buffer);
    if (length < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (length <= 0) {
      m_AtEnd = true;
      return;
    }
    WriteAll(m_OutFd, buffer, static_cast<std::size_t>(length));
    keep(buffer, static_cast<std::size_t>(length));
  }
}

void PKLErrorStreamTail::keep(const char* inBytes, std::size_t inLength) {
  m_Tail.append(inBytes, inLength);
  if (m_Tail.size() > 2 * kBytes) {
    m_Tail.erase(0, m_Tail.size() - kBytes);
    m_Cut = true;
  }
}

std::string PKLErrorStreamTail::finish(std::chrono::milliseconds inGrace) {
  if (m_Finished || !m_Thread.joinable()) return "";
  m_Finished = true;
  CloseFd(m_WriteFd);
  // The thread reads on until the stream ends, or for inGrace more.
  m_GraceMilliseconds.store(static_cast<int>(inGrace.count()));
  const char stop = 1;
  WriteAll(m_StopWrite, &stop, 1);
  m_Thread.join();
  if (!m_AtEnd) HandOver(m_ReadFd, m_OutFd);
  for (int* fd : {&m_ReadFd, &m_StopRead, &m_StopWrite}) CloseFd(*fd);
  std::string tail = m_Tail.size() > kBytes ? m_Tail.substr(m_Tail.size() - kBytes) : m_Tail;
  return LastLines(tail, m_Cut || tail.size() < m_Tail.size());
}

}  // namespace veltomark_pkl
