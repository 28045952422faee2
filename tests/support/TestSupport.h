// Small helpers shared by the tests: scratch folders, files, running programs and
// waiting for what they do.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pkltest {

// A fresh folder (mode 0755) under $TMPDIR (or /tmp), or under inParent, removed with
// everything in it (links are never followed) when the object goes.
class TempDir {
 public:
  TempDir();
  explicit TempDir(const std::string& inParent);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return m_Path; }
  std::string operator/(const std::string& inName) const { return m_Path + "/" + inName; }

 private:
  std::string m_Path;
};

void WriteFile(const std::string& inPath, const std::string& inContent, mode_t inMode = 0644);
std::string ReadFile(const std::string& inPath);
// The lines of inText, without their line feeds (a last line without one counts).
std::vector<std::string> Lines(const std::string& inText);
bool Exists(const std::string& inPath);    // anything at the path, a link itself included
mode_t ModeOf(const std::string& inPath);  // lstat's st_mode, 0 when nothing is there
// inLength bytes that do not compress, the same for the same seed.
std::string RandomBytes(std::size_t inLength, std::uint64_t inSeed);
void MakeDirs(const std::string& inPath);
// Every path below inRoot (relative, sorted), folders with a trailing '/'.
std::vector<std::string> ListTree(const std::string& inRoot);

struct RunResult {
  int status = -1;  // exit status, or 128 + signal when killed
  int signal = 0;   // the signal that killed it, 0 otherwise
  std::string out;  // standard output
  std::string err;  // standard error
};

struct RunOptions {
  std::map<std::string, std::optional<std::string>> env;  // nullopt removes a variable
  std::string cwd;                                        // empty: inherit
  std::string input;                                      // fed to standard input
  std::optional<uid_t> uid;                               // run as this user (needs root)
  double timeoutSeconds = 120;                            // SIGKILL after this
  // A pseudo-terminal's device: the program gets a session of its own with it as its
  // controlling terminal and standard streams (Background only).
  std::string terminal;
};

// Preloads tests/modules' library pkltest_<inName>.so into what inOptions run; a program
// built with AddressSanitizer lets it come first.
void Preload(RunOptions& ioOptions, const std::string& inName);

// Runs argv[0] (no shell) and waits for it. The program starts as a user's shell
// starts it: default signal dispositions, nothing blocked, a process group of its
// own (killed whole at the time-out), no core files.
RunResult Run(const std::vector<std::string>& inArgv, const RunOptions& inOptions = {});

// Polls inDone every few milliseconds until it holds or the time is up; the last answer.
bool WaitFor(const std::function<bool()>& inDone, double inSeconds = 120);
bool WaitForFile(const std::string& inPath, double inSeconds = 120);

// Runs inBody in a forked child, as inUser when given (needs root), and gives the
// child's exit status (the body's result; 99 when it threw), 128 + N when signal N
// ended it.
int RunInChild(const std::function<int()>& inBody, std::optional<uid_t> inUser = std::nullopt);

// The unprivileged account the permission tests use, when it exists and we are root.
std::optional<uid_t> UnprivilegedUser();

// RunInChild as the unprivileged user; nothing when there is no such user.
std::optional<int> RunAsUnprivileged(const std::function<int()>& inBody);

// Paths of the build.
std::string BinDir();
std::string LibDir();
std::string SourceDir();

// An installed prefix under inPrefix, as pklpack and pkl-open find their pieces from
// their own place: the build's two tools in bin/, a stand-in launcher in
// lib/veltopkl/.
void MakeInstalledPrefix(const std::string& inPrefix);

}  // namespace pkltest
