// Small helpers shared by the tests: scratch folders, files, and running programs.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pkltest {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it (links
// are never followed) when the object goes.
class TempDir {
 public:
  TempDir();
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
bool Exists(const std::string& inPath);  // lstat succeeds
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
};

// Runs argv[0] (no shell) and waits for it.
RunResult Run(const std::vector<std::string>& inArgv, const RunOptions& inOptions = {});

// The unprivileged account the permission tests use, when it exists and we are root.
std::optional<uid_t> UnprivilegedUser();

// Runs inBody in a forked child as the unprivileged user and gives the child's exit
// status (the body's result), -1 when it died; nothing when there is no such user.
std::optional<int> RunAsUnprivileged(const std::function<int()>& inBody);

// Paths of the build.
std::string BinDir();
std::string LibDir();
std::string SourceDir();

}  // namespace pkltest
