// Shared pieces of the reliability tests, on the launch harness of tests/support: a
// scene with folders for payloads, reports and logs, bundles made around small shell
// payloads, and the payload program most tests use. Header only; everything runs on
// the test's main thread.
#pragma once

#include <gtest/gtest.h>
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

#include "tests/support/Background.h"
#include "tests/support/LaunchScene.h"
#include "tests/support/TestSupport.h"

namespace pklrel {

using Env = std::map<std::string, std::optional<std::string>>;
using pkltest::Background;
using pkltest::Chown;
using pkltest::Entries;
using pkltest::Gate;
using pkltest::IsLockFile;
using pkltest::Join;
using pkltest::Leftovers;
using pkltest::WaitFor;
using pkltest::WorkingFolders;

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

// The launcher and the packer are built by other parts of the tree; without them
// there is nothing to test.
inline bool ToolsPresent() {
  return access((pkltest::BinDir() + "/pkl-launcher").c_str(), X_OK) == 0 &&
         access((pkltest::BinDir() + "/pklpack").c_str(), X_OK) == 0;
}

#define PKLREL_REQUIRE_TOOLS()                                                          \
  do {                                                                                  \
    if (!::pklrel::ToolsPresent()) GTEST_SKIP() << "pkl-launcher or pklpack not built"; \
  } while (0)

inline void SleepMs(int inMs) {
  std::this_thread::sleep_for(std::chrono::milliseconds(inMs));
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

// Orphans of killed launchers (their started programs) become children of the test,
// so that the test can see them end and reap them.
inline void BecomeSubreaper() {
  prctl(PR_SET_CHILD_SUBREAPER, 1);
}

inline void ReapOrphans() {
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

// A launch scene with folders for payloads (data), reports (out) and logs; out and
// logs belong to the scene's user too.
class Scene : public pkltest::LaunchScene {
 public:
  explicit Scene(std::optional<uid_t> inUser = std::nullopt) : LaunchScene(inUser) {
    for (const char* name : {"data", "out", "logs"}) pkltest::MakeDirs(*this / name);
    if (inUser)
      for (const char* name : {"out", "logs"}) Chown(*this / name, *inUser);
  }

  std::string Out() const { return *this / "out"; }
  std::string Logs() const { return *this / "logs"; }

  // The launch harness's environment, with the reports' folder as PKL_REL_OUT.
  pkltest::RunOptions Options(const Env& inChanges = {}) const {
    pkltest::RunOptions options = LaunchScene::Options();
    options.env["PKL_REL_OUT"] = Out();
    for (const auto& [key, value] : inChanges) options.env[key] = value;
    return options;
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
    std::string data = *this / ("data/" + inName);
    pkltest::MakeDirs(data);
    for (const auto& file : inFiles) {
      std::string path = data + "/" + file.path;
      pkltest::MakeDirs(path.substr(0, path.rfind('/')));
      pkltest::WriteFile(path, file.content, file.mode);
    }
    if (inFill) inFill(data);
    std::vector<std::string> arguments = {"--data", data};
    if (!inExec.empty())
      arguments.insert(arguments.end(), {"--exec", "$Data$/" + inExec, "--param", inParam});
    if (!inId.empty()) arguments.insert(arguments.end(), {"--id", inId});
    if (!inInfoExtra.empty()) arguments.insert(arguments.end(), {"--info", inInfoExtra});
    return Pack(inName, arguments);
  }

  // Runs the bundle as its user would, waiting for it.
  pkltest::RunResult Launch(const std::string& inBundle, const Env& inChanges = {},
                            double inTimeout = 300) const {
    pkltest::RunOptions options = Options(inChanges);
    options.timeoutSeconds = inTimeout;
    return Open(inBundle, options);
  }

  Background Start(const std::string& inBundle, const std::string& inLogName,
                   const Env& inChanges = {}, const Gate* inGate = nullptr) const {
    return LaunchScene::Start(inBundle, Options(inChanges), Logs() + "/" + inLogName, inGate);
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
