/*
 * Runs programs and forked test bodies and gives back how they ended, next to helpers for files,
 * folders and waiting. Run feeds the input and collects both output streams in one poll loop
 * before it reaps the child, and RunInChild forks without executing a program. Both turn the wait
 * status into a result with DecodeWaitStatus. Many of the file and process helpers throw when the
 * system refuses, so that a test stops there.
 */
#include "tests/support/TestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "PKLStandard/Linux/CPKLUtil.h"
#include "PKLStandard/Linux/io/CPath.h"
#include "PKLStandard/Linux/io/CWriteAll.h"
#include "tests/support/ChildProcess.h"

namespace pkltest {

namespace {

[[noreturn]] void Fail(const std::string& inWhat) {
  throw std::runtime_error(inWhat + ": " + std::strerror(errno));
}

// Collects the names and closes the folder before going deeper, so one folder is open at a time
// however deep the tree. With lstat a link to a folder is listed like a file and not entered. A
// folder that cannot be opened adds nothing below its own name.
void Walk(const std::string& inRoot, const std::string& inRel, std::vector<std::string>& out) {
  DIR* dir = opendir((inRoot + (inRel.empty() ? "" : "/" + inRel)).c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  for (const auto& name : names) {
    std::string rel = inRel.empty() ? name : inRel + "/" + name;
    struct stat st;
    if (lstat((inRoot + "/" + rel).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      out.push_back(rel + "/");
      Walk(inRoot, rel, out);
    } else {
      out.push_back(rel);
    }
  }
}

std::string TemporaryDirectory() {
  const char* base = std::getenv("TMPDIR");
  // A relative or empty TMPDIR counts as none.
  return base && *base == '/' ? base : "/tmp";
}

}  // namespace

TempDir::TempDir() : TempDir(TemporaryDirectory()) {}

TempDir::TempDir(const std::string& inParent) {
  std::string pattern = inParent + "/pkltest.XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) Fail("mkdtemp in " + inParent);
  m_Path = buffer.data();
  // mkdtemp makes the folder 0700, which would shut out tests running as another account.
  chmod(m_Path.c_str(), 0755);
}

TempDir::~TempDir() {
  veltomark_pkl::CPKLUtil::DeleteFolder(m_Path);
}

void WriteFile(const std::string& inPath, const std::string& inContent, mode_t inMode) {
  int fd = open(inPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, inMode);
  if (fd < 0) Fail("open " + inPath);
  if (!veltomark_pkl::WriteAll(fd, inContent)) {
    close(fd);
    Fail("write " + inPath);
  }
  // The mode given to open is cut by the umask and ignored for a file that already exists; this
  // sets it exactly.
  fchmod(fd, inMode);
  close(fd);
}

std::string ReadFile(const std::string& inPath) {
  std::ifstream in(inPath, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + inPath);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool Exists(const std::string& inPath) {
  return veltomark_pkl::PKLEntryExists(inPath);
}

mode_t ModeOf(const std::string& inPath) {
  struct stat info;
  return lstat(inPath.c_str(), &info) == 0 ? info.st_mode : 0;
}

std::string RandomBytes(std::size_t inLength, std::uint64_t inSeed) {
  std::mt19937_64 generator(inSeed);
  std::string bytes(inLength, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

void MakeDirs(const std::string& inPath) {
  std::string partial;
  std::stringstream parts(inPath);
  std::string part;
  if (!inPath.empty() && inPath[0] == '/') partial = "";
  while (std::getline(parts, part, '/')) {
    if (part.empty()) continue;
    // "/a//b" makes "/a" and then "/a/b", "a/b" makes "a" and then "a/b". A folder that is already
    // there is accepted.
    partial += (partial.empty() && inPath[0] != '/') ? part : "/" + part;
    if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) Fail("mkdir " + partial);
  }
}

std::vector<std::string> ListTree(const std::string& inRoot) {
  std::vector<std::string> out;
  Walk(inRoot, "", out);
  // The trailing slash takes part in the order: "a.txt" comes before "a/", and "a/" before "a/b".
  std::sort(out.begin(), out.end());
  return out;
}

void Preload(RunOptions& ioOptions, const std::string& inName) {
  ioOptions.env["LD_PRELOAD"] = LibDir() + "/pkltest_" + inName + ".so";
  const char* asan = getenv("ASAN_OPTIONS");
  // Added behind the options already set, which stay in force.
  ioOptions.env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
}

RunResult Run(const std::vector<std::string>& inArgv, const RunOptions& inOptions) {
  int outPipe[2], errPipe[2], inPipe[2];
  // Close-on-exec keeps the parent's ends out of the program. If it held the write end of its own
  // input, it would never see that input end.
  if (pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC) || pipe2(inPipe, O_CLOEXEC))
    Fail("pipe");
  RunOptions options = inOptions;
  options.terminal.clear();
  pid_t pid = StartChild(inArgv, options, {inPipe[0], outPipe[1], errPipe[1]});
  // The parent must drop its copies of the child's ends, or reading the output would never reach
  // end of file.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);

  RunResult result;
  size_t inputDone = 0;
  int inFd = inPipe[1];
  if (inOptions.input.empty()) {
    close(inFd);
    inFd = -1;
  }
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(static_cast<long>(inOptions.timeoutSeconds * 1000));
  bool outOpen = true, errOpen = true, killed = false;
  // The loop ends when both streams are closed, not when the program exits: a descendant that
  // still holds one keeps Run waiting, at most until the time-out kills the group.
  while (outOpen || errOpen) {
    pollfd fds[3] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
    int timeout = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       deadline - std::chrono::steady_clock::now())
                                       .count());
    // The negative id signals the whole process group, once. Later rounds poll for up to a second
    // each while what is left in the pipes is read.
    if (timeout <= 0) {
      if (!killed) kill(-pid, SIGKILL);
      killed = true;
      timeout = 1000;
    }
    // Once the input is closed, its entry is left out of the poll.
    int n = poll(fds, inFd >= 0 ? 3 : 2, timeout);
    if (n < 0 && errno == EINTR) continue;
    char buffer[65536];
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got <= 0) {
        (i == 0 ? outOpen : errOpen) = false;
      } else {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(got));
      }
    }
    if (inFd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t put =
          write(inFd, inOptions.input.data() + inputDone, inOptions.input.size() - inputDone);
      if (put > 0) inputDone += static_cast<size_t>(put);
      // Closing the pipe after the last byte is what gives the program its end of input.
      if (put <= 0 || inputDone == inOptions.input.size()) {
        close(inFd);
        inFd = -1;
      }
    }
  }
  if (inFd >= 0) close(inFd);
  close(outPipe[0]);
  close(errPipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  DecodeWaitStatus(status, result);
  return result;
}

std::optional<uid_t> UnprivilegedUser() {
  if (geteuid() != 0) return std::nullopt;
  passwd* pw = getpwnam("pkltest");
  if (!pw) return std::nullopt;
  return pw->pw_uid;
}

bool WaitFor(const std::function<bool()>& inDone, double inSeconds) {
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(static_cast<long>(inSeconds * 1000));
  while (!inDone()) {
    // Asks once more after the deadline, so a condition that came true during the last sleep still
    // counts.
    if (std::chrono::steady_clock::now() > deadline) return inDone();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

bool WaitForFile(const std::string& inPath, double inSeconds) {
  return WaitFor([&] { return Exists(inPath); }, inSeconds);
}

int RunInChild(const std::function<int()>& inBody, std::optional<uid_t> inUser) {
  gid_t gid = 0;
  if (inUser) {
    // Looked up before the fork; an account without an entry gets its user id as group id.
    passwd* pw = getpwuid(*inUser);
    gid = pw ? pw->pw_gid : static_cast<gid_t>(*inUser);
  }
  pid_t pid = fork();
  if (pid < 0) Fail("fork");
  if (pid == 0) {
    // The order matters: after setuid the child no longer has the right to change its groups.
    // Status 125 tells that the switch failed, so a body should not return it.
    if (inUser && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(*inUser) != 0))
      _exit(125);
    int result = 99;
    // An exception must not travel up into the child's copy of the test runner, so it ends here
    // and leaves 99.
    try {
      result = inBody();
    } catch (...) {
    }
    // _exit skips exit handlers and static destructors, which belong to the parent, and does not
    // flush stdio buffers copied by the fork. Only the low eight bits of the result arrive: 256 is
    // seen as 0.
    _exit(result);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  RunResult result;
  DecodeWaitStatus(status, result);
  return result.status;
}

std::optional<int> RunAsUnprivileged(const std::function<int()>& inBody) {
  auto uid = UnprivilegedUser();
  if (!uid) return std::nullopt;
  return RunInChild(inBody, uid);
}

std::string BinDir() {
  return PKL_BIN_DIR;
}
std::string LibDir() {
  return PKL_LIB_DIR;
}
std::string SourceDir() {
  return PKL_SOURCE_DIR;
}

void MakeInstalledPrefix(const std::string& inPrefix) {
  MakeDirs(inPrefix + "/bin");
  MakeDirs(inPrefix + "/lib/veltopkl");
  for (const char* tool : {"pklpack", "pkl-open"})
    WriteFile(inPrefix + "/bin/" + tool, ReadFile(BinDir() + "/" + tool), 0755);
  // A script with no commands: it can be found and executed, and exits with 0.
  WriteFile(inPrefix + "/lib/veltopkl/pkl-launcher", "#!/bin/sh\n", 0755);
}

std::vector<std::string> Lines(const std::string& inText) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < inText.size()) {
    std::size_t end = inText.find('\n', at);
    if (end == std::string::npos) end = inText.size();
    lines.push_back(inText.substr(at, end - at));
    // Steps over the line feed. "a\n\nb" gives "a", "" and "b"; for "a\n" the position reaches the
    // size, so no empty line follows.
    at = end + 1;
  }
  return lines;
}

}  // namespace pkltest
