// Helpers shared by the packager's and the launcher's end-to-end tests: running
// pklpack, a probe program for payloads, and snapshots of folder trees.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestSupport.h"

namespace pkltest {

inline RunResult Pklpack(const std::vector<std::string>& inArguments,
                         const RunOptions& inOptions = {}) {
  std::vector<std::string> argv = {BinDir() + "/pklpack"};
  argv.insert(argv.end(), inArguments.begin(), inArguments.end());
  return Run(argv, inOptions);
}

// A payload program that records what it received into the file $PROBE_OUT (written
// whole, then renamed, so that the file appears complete): its path, its arguments,
// PKL_BUNDLE_PATH, PROBE_MARK, its folder and its process id. Then, with PROBE_SLEEP
// it becomes `sleep`; with PROBE_RELEASE it waits for that file to appear; with
// PROBE_TRAP it answers SIGTERM by writing $PROBE_OUT.signal and exiting 42. It exits
// with $PROBE_EXIT (0 by default).
inline const char* ProbeScript() {
  return R"probe(#!/bin/sh
out=${PROBE_OUT:?}
if [ -n "$PROBE_TRAP" ]; then trap 'echo TERM > "$out.signal"; exit 42' TERM; fi
{
  printf 'argv0=%s\n' "$0"
  printf 'argc=%s\n' "$#"
  for a in "$@"; do printf 'arg=%s\n' "$a"; done
  printf 'bundle=%s\n' "${PKL_BUNDLE_PATH-(unset)}"
  printf 'mark=%s\n' "${PROBE_MARK-(unset)}"
  printf 'pwd=%s\n' "$(pwd)"
  printf 'pid=%s\n' "$$"
} > "$out.part" && mv "$out.part" "$out"
if [ -n "$PROBE_SLEEP" ]; then exec sleep "$PROBE_SLEEP"; fi
if [ -n "$PROBE_RELEASE" ]; then
  while [ ! -e "$PROBE_RELEASE" ]; do sleep 0.05; done
fi
exit "${PROBE_EXIT:-0}"
)probe";
}

inline void WriteProbe(const std::string& inPath) {
  WriteFile(inPath, ProbeScript(), 0755);
}

// The probe's record: every line "key=value"; "arg" repeats.
struct ProbeRecord {
  std::string argv0, bundle, mark, pwd;
  int argc = -1;
  pid_t pid = 0;
  std::vector<std::string> args;
};

inline ProbeRecord ReadProbeRecord(const std::string& inPath) {
  ProbeRecord record;
  std::string text = ReadFile(inPath);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    std::size_t equals = line.find('=');
    if (equals == std::string::npos) {
      // A newline inside an argument continues the previous argument.
      if (!record.args.empty()) record.args.back() += "\n" + line;
      continue;
    }
    std::string key = line.substr(0, equals), value = line.substr(equals + 1);
    if (key == "argv0") record.argv0 = value;
    if (key == "argc") record.argc = std::stoi(value);
    if (key == "arg") record.args.push_back(value);
    if (key == "bundle") record.bundle = value;
    if (key == "mark") record.mark = value;
    if (key == "pwd") record.pwd = value;
    if (key == "pid") record.pid = static_cast<pid_t>(std::stol(value));
  }
  return record;
}

inline bool WaitForFile(const std::string& inPath, double inSeconds = 120) {
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(static_cast<long>(inSeconds * 1000));
  while (!Exists(inPath)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Every path below inRoot with its type, permission bits, and its content (as a hash)
// or link target, so that two trees compare equal exactly when they hold the same things.
inline std::vector<std::string> Snapshot(const std::string& inRoot) {
  std::vector<std::string> out;
  for (const std::string& rel : ListTree(inRoot)) {
    std::string path = inRoot + "/" + rel;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    char mode[16];
    snprintf(mode, sizeof mode, " %04o", static_cast<unsigned>(st.st_mode & 07777));
    std::string entry = rel;
    if (S_ISLNK(st.st_mode)) {
      std::vector<char> target(4096);
      ssize_t n = readlink(path.c_str(), target.data(), target.size());
      entry += " -> " + std::string(target.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
    } else {
      entry += mode;
      if (S_ISREG(st.st_mode)) {
        entry += " mtime " + std::to_string(st.st_mtim.tv_sec) + " size " +
                 std::to_string(st.st_size) + " hash " +
                 std::to_string(std::hash<std::string>()(ReadFile(path)));
      }
    }
    out.push_back(entry);
  }
  return out;
}

}  // namespace pkltest
