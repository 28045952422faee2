// Shared pieces of the reliability tests: a scene of private temporary places
// (TMPDIR, HOME, XDG_RUNTIME_DIR), bundles made with pklpack around small shell
// payloads, launchers started in the background, and the checks for leftovers.
// Header only; everything runs on the test's main thread.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestSupport.h"

namespace pklrel {

using Env = std::map<std::string, std::optional<std::string>>;

// Whether the long versions were asked for (PKL_LONG_TESTS=1).
inline bool LongRun() {
  const char* value = std::getenv("PKL_LONG_TESTS");
  return value && *value && std::string(value) != "0";
}

// inShort in `make test`, inLong with PKL_LONG_TESTS=1.
inline long Scaled(long inShort, long inLong) {
  return LongRun() ? inLong : inShort;
}

inline bool IsRoot() {
  return geteuid() == 0;
}

inline std::string Launcher() {
  return pkltest::BinDir() + "/pkl-launcher";
}
inline std::string Packer() {
  return pkltest::BinDir() + "/pklpack";
}

// The launcher and the packer are built by other parts of the tree; without them
// there is nothing to test.
inline bool ToolsPresent() {
  return access(Launcher().c_str(), X_OK) == 0 && access(Packer().c_str(), X_OK) == 0;
}

#define PKLREL_REQUIRE_TOOLS()                                                          \
  do {                                                                                  \
    if (!::pklrel::ToolsPresent()) GTEST_SKIP() << "pkl-launcher or pklpack not built"; \
  } while (0)

inline void Chown(const std::string& inPath, uid_t inUid) {
  passwd* pw = getpwuid(inUid);
  if (lchown(inPath.c_str(), inUid, pw ? pw->pw_gid : inUid) != 0) {
    ADD_FAILURE() << "cannot chown " << inPath;
  }
}

inline void SleepMs(int inMs) {
  std::this_thread::sleep_for(std::chrono::milliseconds(inMs));
}

// Polls until inDone holds or the time is up; returns the last answer.
inline bool WaitFor(const std::function<bool()>& inDone, double inSeconds) {
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(static_cast<long>(inSeconds * 1000));
  while (!inDone()) {
    if (std::chrono::steady_clock::now() > deadline) return inDone();
    SleepMs(2);
  }
  return true;
}

inline bool Alive(pid_t inPid) {
  if (inPid <= 0) return false;
  if (kill(inPid, 0) != 0) return false;
  // A zombie is not running: look at its state.
  std::string stat;
  try {
    stat = pkltest::ReadFile("/proc/" + std::to_string(inPid) + "/stat");
  } catch (...) {
    return false;
  }
  auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
}

// Direct entries of a folder, sorted; empty when it cannot be read.
inline std::vector<std::string> Entries(const std::string& inFolder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(inFolder.c_str())) {
    while (dirent* e = readdir(dir)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Lock files are all a finished run may leave in the user's temporary directory:
// they are empty, and removing them while another launcher may take them is unsafe.
inline bool IsLockFile(const std::string& inFolder, const std::string& inName) {
  struct stat st;
  if (lstat((inFolder + "/" + inName).c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && st.st_size == 0 && inName.size() > 5 &&
         inName.compare(inName.size() - 5, 5, ".lock") == 0;
}

// What is in U besides lock files: leftovers of runs.
inline std::vector<std::string> Leftovers(const std::string& inUserTemp) {
  std::vector<std::string> out;
  for (const auto& name : Entries(inUserTemp))
    if (!IsLockFile(inUserTemp, name)) out.push_back(name);
  return out;
}

inline std::vector<std::string> WorkingFolders(const std::string& inUserTemp) {
  std::vector<std::string> out;
  for (const auto& name : Entries(inUserTemp))
    if (name.rfind("VeltoPKL_TEMP", 0) == 0) out.push_back(inUserTemp + "/" + name);
  return out;
}

inline std::string Join(const std::vector<std::string>& inItems) {
  std::string out;
  for (const auto& item : inItems) out += (out.empty() ? "" : ", ") + item;
  return out.empty() ? "(nothing)" : out;
}

// The file tree below a folder with file contents of small files, to show that a
// folder was not touched.
inline std::string Snapshot(const std::string& inRoot) {
  std::string out;
  for (const auto& rel : pkltest::ListTree(inRoot)) {
    out += rel;
    struct stat st;
    std::string path = inRoot + "/" + rel;
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size < 4096) {
      try {
        out += "=" + pkltest::ReadFile(path);
      } catch (...) {
        out += "=?";
      }
    }
    out += "\n";
  }
  return out;
}

// A launcher (or any program) started in the background, in its own process group,
// with standard output and error going to files.
struct Child {
  pid_t pid = -1;
  std::string outPath, errPath;
  std::optional<int> waitStatus;

  // True once it has ended; fills waitStatus.
  bool Poll() {
    if (waitStatus) return true;
    int status = 0;
    pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) waitStatus = status;
    return static_cast<bool>(waitStatus);
  }
  bool Wait(double inSeconds) {
    return WaitFor([this] { return Poll(); }, inSeconds);
  }
  // Exit status, or 128 + N when killed by signal N; -1 while running.
  int Status() const {
    if (!waitStatus) return -1;
    if (WIFEXITED(*waitStatus)) return WEXITSTATUS(*waitStatus);
    if (WIFSIGNALED(*waitStatus)) return 128 + WTERMSIG(*waitStatus);
    return -1;
  }
  std::string Err() const {
    try {
      return pkltest::ReadFile(errPath);
    } catch (...) {
      return "";
    }
  }
  std::string Out() const {
    try {
      return pkltest::ReadFile(outPath);
    } catch (...) {
      return "";
    }
  }
  // Kills the whole group and reaps it; for tests that end early.
  void Kill() {
    if (pid > 0 && !Poll()) {
      kill(-pid, SIGKILL);
      Wait(10);
    }
  }
};

// Starts argv with exactly inEnv (a full environment), optionally as another user.
// A gate lets many children start at the same instant: each blocks on the pipe
// until the parent closes its write end.
struct Gate {
  int fds[2] = {-1, -1};
  Gate() {
    if (pipe2(fds, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";
  }
  ~Gate() { Open(); }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  void Open() {
    for (int& fd : fds) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
  }
};

// Starts argv with exactly inEnv (a full environment), optionally as another user,
// optionally behind a gate.
inline Child Spawn(const std::vector<std::string>& inArgv, const std::vector<std::string>& inEnv,
                   const std::string& inLogStem, std::optional<uid_t> inUid = std::nullopt,
                   const Gate* inGate = nullptr) {
  Child child;
  child.outPath = inLogStem + ".out";
  child.errPath = inLogStem + ".err";
  std::vector<std::string> argStrings = inArgv, envStrings = inEnv;
  std::vector<char*> argv, envp;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  int out = open(child.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int err = open(child.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  child.pid = fork();
  if (child.pid == 0) {
    // A test run from a background job inherits SIGINT ignored; the launcher and
    // its program must see the default dispositions a user's shell gives them.
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    setpgid(0, 0);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (inUid) {
      passwd* pw = getpwuid(*inUid);
      gid_t gid = pw ? pw->pw_gid : static_cast<gid_t>(*inUid);
      if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(*inUid) != 0) _exit(125);
    }
    if (inGate) {
      close(inGate->fds[1]);
      char c;
      while (read(inGate->fds[0], &c, 1) > 0) {
      }
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(out);
  close(err);
  return child;
}

// Orphans of killed launchers (their started programs) become children of the test,
// so that the test can see them end and reap them.
inline void BecomeSubreaper() {
  prctl(PR_SET_CHILD_SUBREAPER, 1);
}

inline void ReapOrphans() {
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

// Puts the test's scratch folders in the build tree unless TMPDIR already points
// elsewhere than /tmp, so that a test may hide /tmp behind a private mount.
struct BuildScratch {
  BuildScratch() {
    const char* current = std::getenv("TMPDIR");
    std::string value = current ? current : "";
    if (value.empty() || value[0] != '/' || value == "/tmp" || value.rfind("/tmp/", 0) == 0) {
      std::string folder = pkltest::BinDir() + "/../reliability-tmp";
      mkdir(folder.c_str(), 0755);
      chmod(folder.c_str(), 0755);
      setenv("TMPDIR", folder.c_str(), 1);
    }
  }
};

// A private set of temporary places and a folder for bundles and reports, all
// below one scratch folder. The scene's user (root or pkltest) owns its places.
class Scene {
 public:
  explicit Scene(std::optional<uid_t> inUser = std::nullopt) : m_User(inUser) {
    chmod(Root().c_str(), 0755);
    for (const char* name : {"tmp", "home", "run", "bundles", "data", "out", "logs"}) {
      mkdir((m_Dir.path() + "/" + name).c_str(), 0755);
    }
    chmod(RunDir().c_str(), 0700);
    if (m_User) {
      for (const char* name : {"tmp", "home", "run", "out", "logs"}) Chown(m_Dir / name, *m_User);
    }
    chmod(Tmp().c_str(), 01777);
  }

  const std::string& Root() const { return m_Dir.path(); }
  std::string Tmp() const { return m_Dir / "tmp"; }
  std::string Home() const { return m_Dir / "home"; }
  std::string RunDir() const { return m_Dir / "run"; }
  std::string Out() const { return m_Dir / "out"; }
  std::string Logs() const { return m_Dir / "logs"; }
  uid_t Uid() const { return m_User ? *m_User : geteuid(); }
  std::optional<uid_t> User() const { return m_User; }
  // The user's temporary directory under the scene's TMPDIR.
  std::string UserTemp() const { return Tmp() + "/pkl-" + std::to_string(Uid()); }

  // The environment a launcher gets: the test's own with the scene's places, the
  // console window system and no display.
  Env Environment() const {
    return {{"TMPDIR", Tmp()},     {"HOME", Home()},          {"XDG_RUNTIME_DIR", RunDir()},
            {"PKL_UI", "console"}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt},
            {"PKL_REL_OUT", Out()}};
  }

  static std::vector<std::string> Flatten(const Env& inEnv) {
    std::vector<std::string> out;
    for (char** e = ::environ; *e; ++e) {
      std::string entry = *e;
      if (!inEnv.count(entry.substr(0, entry.find('=')))) out.push_back(entry);
    }
    for (const auto& [key, value] : inEnv)
      if (value) out.push_back(key + "=" + *value);
    return out;
  }

  // Makes NAME.app in the bundles folder around a payload folder holding the given
  // files (path relative to Data, content, mode). The startup description runs
  // "$Data$/<inExec>" with inParam; an identifier is given when inId is not empty.
  struct File {
    std::string path;
    std::string content;
    mode_t mode = 0644;
  };
  std::string MakeBundle(const std::string& inName, const std::vector<File>& inFiles,
                         const std::string& inExec, const std::string& inId,
                         const std::string& inParam = "param",
                         const std::function<void(const std::string&)>& inFill = {},
                         const std::string& inInfoExtra = "") const {
    std::string data = m_Dir / ("data/" + inName);
    pkltest::MakeDirs(data);
    for (const auto& file : inFiles) {
      std::string path = data + "/" + file.path;
      pkltest::MakeDirs(path.substr(0, path.rfind('/')));
      pkltest::WriteFile(path, file.content, file.mode);
    }
    if (inFill) inFill(data);
    std::string bundle = m_Dir / ("bundles/" + inName + ".app");
    std::string exec = inExec.empty() ? "" : "$Data$/" + inExec;
    std::vector<std::string> argv = {Packer(), "create", bundle, "--data", data};
    if (!exec.empty()) argv.insert(argv.end(), {"--exec", exec, "--param", inParam});
    if (!inId.empty()) argv.insert(argv.end(), {"--id", inId});
    if (!inInfoExtra.empty()) argv.insert(argv.end(), {"--info", inInfoExtra});
    pkltest::RunOptions options;
    options.timeoutSeconds = 1800;
    auto result = pkltest::Run(argv, options);
    EXPECT_EQ(result.status, 0) << "pklpack failed: " << result.err;
    return bundle;
  }

  static std::string Entry(const std::string& inBundle) {
    std::string name = inBundle.substr(inBundle.rfind('/') + 1);
    return inBundle + "/" + name.substr(0, name.size() - 4);
  }

  // Runs the bundle as its user would, waiting for it.
  pkltest::RunResult Launch(const std::string& inBundle, const Env& inChanges = {},
                            double inTimeout = 300) const {
    pkltest::RunOptions options;
    options.env = Environment();
    for (const auto& [key, value] : inChanges) options.env[key] = value;
    options.uid = m_User;
    options.timeoutSeconds = inTimeout;
    return pkltest::Run({Entry(inBundle)}, options);
  }

  Child Start(const std::string& inBundle, const std::string& inLogName, const Env& inChanges = {},
              const Gate* inGate = nullptr) const {
    Env env = Environment();
    for (const auto& [key, value] : inChanges) env[key] = value;
    return Spawn({Entry(inBundle)}, Flatten(env), Logs() + "/" + inLogName, m_User, inGate);
  }

  // Reads a report file the payload wrote to $PKL_REL_OUT; empty when missing.
  std::string Report(const std::string& inName) const {
    try {
      return pkltest::ReadFile(Out() + "/" + inName);
    } catch (...) {
      return "";
    }
  }
  bool HasReport(const std::string& inName) const { return pkltest::Exists(Out() + "/" + inName); }

 private:
  BuildScratch m_Scratch;
  std::optional<uid_t> m_User;
  pkltest::TempDir m_Dir;
};

// A small tmpfs mounted at a folder for the life of the object (root only).
class TmpfsMount {
 public:
  TmpfsMount(const std::string& inPath, const std::string& inOptions, unsigned long inFlags = 0)
      : m_Path(inPath) {
    pkltest::MakeDirs(inPath);
    m_Mounted = mount("tmpfs", inPath.c_str(), "tmpfs", inFlags, inOptions.c_str()) == 0;
  }
  ~TmpfsMount() {
    if (m_Mounted) umount2(m_Path.c_str(), MNT_DETACH);
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;
  bool Mounted() const { return m_Mounted; }

 private:
  std::string m_Path;
  bool m_Mounted = false;
};

// The payload program most tests use: reports its own path, its launcher's open
// descriptors and its argument into $PKL_REL_OUT/<tag>, then runs inBody.
inline std::string Script(const std::string& inTag, const std::string& inBody = "") {
  return "#!/bin/sh\n"
         "out=\"$PKL_REL_OUT/" +
         inTag +
         "\"\n"
         "{ echo \"path=$0\"; echo \"pid=$$\"; echo \"arg=$1\";"
         " echo \"fds=$(ls /proc/$PPID/fd | wc -l)\"; } > \"$out.tmp\"\n"
         "mv \"$out.tmp\" \"$out\"\n" +
         inBody;
}

// The value of "key=" in a report, or empty.
inline std::string Field(const std::string& inReport, const std::string& inKey) {
  std::string prefix = inKey + "=";
  size_t at = 0;
  while (at < inReport.size()) {
    size_t end = inReport.find('\n', at);
    if (end == std::string::npos) end = inReport.size();
    if (inReport.compare(at, prefix.size(), prefix) == 0)
      return inReport.substr(at + prefix.size(), end - at - prefix.size());
    at = end + 1;
  }
  return "";
}

}  // namespace pklrel
