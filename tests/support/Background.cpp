/*
 * Follows one child process from its start until it is reaped. The constructor opens the log files
 * and forks through StartChild; Wait, Finish and Kill then all ask Poll, which collects the exit
 * status without blocking. Once the child is reaped, m_Done keeps its process id from being waited
 * for or signalled again, as the system may give that number to another process. Output is read
 * from the log files on request, so it can be looked at while the program still runs.
 */
#include "tests/support/Background.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace pkltest {

namespace {

int OpenLog(const std::string& inPath) {
  // Truncation drops the output of an earlier run with the same stem. Close-on-exec keeps the log
  // out of programs started later; the child's own copies on 1 and 2 do not carry that flag.
  int fd = open(inPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("open " + inPath + ": " + std::strerror(errno));
  return fd;
}

std::string ReadIfThere(const std::string& inPath) {
  return Exists(inPath) ? ReadFile(inPath) : "";
}

}  // namespace

Background::Background(const std::vector<std::string>& inArgv, const RunOptions& inOptions,
                       const std::string& inLogStem, const Gate* inGate) {
  ChildStreams streams;
  streams.gate = inGate;
  // With a terminal no logs are opened: both descriptors stay -1, and the empty stem makes Out and
  // Err return empty strings.
  if (inOptions.terminal.empty()) {
    m_LogStem = inLogStem;
    streams.out = OpenLog(inLogStem + ".out");
    streams.err = OpenLog(inLogStem + ".err");
  }
  try {
    m_Pid = StartChild(inArgv, inOptions, streams);
  } catch (...) {
    if (streams.out >= 0) close(streams.out);
    if (streams.err >= 0) close(streams.err);
    throw;
  }
  // The child has its own copies since the fork, so the parent's are no longer needed.
  if (streams.out >= 0) close(streams.out);
  if (streams.err >= 0) close(streams.err);
}

Background::~Background() {
  Kill();
}

// The source is left with process id -1, which Poll treats as ended, so its destructor kills
// nothing.
Background::Background(Background&& inOther) noexcept
    : m_Pid(std::exchange(inOther.m_Pid, -1)),
      m_Done(inOther.m_Done),
      m_LogStem(std::move(inOther.m_LogStem)),
      m_Result(inOther.m_Result) {}

Background& Background::operator=(Background&& inOther) noexcept {
  if (this != &inOther) {
    // The program held so far is ended first; otherwise its process id would be overwritten and
    // nobody could reap it.
    Kill();
    m_Pid = std::exchange(inOther.m_Pid, -1);
    m_Done = inOther.m_Done;
    m_LogStem = std::move(inOther.m_LogStem);
    m_Result = inOther.m_Result;
  }
  return *this;
}

bool Background::Poll() {
  // The check for a positive id matters after a move: waitpid with -1 would collect any child of
  // the test.
  if (m_Done || m_Pid <= 0) return true;
  int status = 0;
  pid_t got = waitpid(m_Pid, &status, WNOHANG);
  if (got == m_Pid) {
    m_Done = true;
    DecodeWaitStatus(status, m_Result);
  } else if (got < 0 && errno == ECHILD) {
    m_Done = true;  // reaped elsewhere; the status is lost
  }
  return m_Done;
}

bool Background::Wait(double inSeconds) {
  return WaitFor([this] { return Poll(); }, inSeconds);
}

void Background::Kill() {
  if (Poll()) return;
  // A negative id addresses the whole group, so helpers the program started there die too. Poll
  // has just found the child not yet reaped, so the number still belongs to it.
  kill(-m_Pid, SIGKILL);
  kill(m_Pid, SIGKILL);  // also when it left its group
  int status = 0;
  // A signal may interrupt the wait, so it is repeated until the child is collected.
  while (waitpid(m_Pid, &status, 0) < 0 && errno == EINTR) {
  }
  m_Done = true;
  DecodeWaitStatus(status, m_Result);
}

RunResult Background::Finish(double inSeconds) {
  if (!Wait(inSeconds)) Kill();
  return Result();
}

std::string Background::Out() const {
  return m_LogStem.empty() ? "" : ReadIfThere(m_LogStem + ".out");
}

std::string Background::Err() const {
  return m_LogStem.empty() ? "" : ReadIfThere(m_LogStem + ".err");
}

RunResult Background::Result() const {
  RunResult result = m_Result;
  result.out = Out();
  result.err = Err();
  return result;
}

}  // namespace pkltest
