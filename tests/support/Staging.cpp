#include "tests/support/Staging.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "PKLStandard/Linux/CPKLUtil.h"

namespace pkltest {

namespace {

// Whether every account may search inFolder and each folder above it.
bool OthersMayEnter(const std::string& inFolder) {
  std::filesystem::path path = inFolder;
  for (; !path.empty(); path = path.parent_path()) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !(st.st_mode & S_IXOTH))
      return false;
    if (path == path.root_path()) break;
  }
  return true;
}

bool UnderTmp(const std::string& inPath) {
  return inPath == "/tmp" || inPath.rfind("/tmp/", 0) == 0;
}

std::string StagingParent() {
  std::vector<std::string> candidates;
  if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir && *tmpdir == '/' && !UnderTmp(tmpdir))
    candidates.push_back(tmpdir);
  candidates.push_back("/var/tmp");
  candidates.push_back("/tmp");
  for (const auto& candidate : candidates)
    if (OthersMayEnter(candidate)) return candidate;
  throw std::runtime_error("no folder that every account may enter for the staging folder");
}

// A hard link where the file system allows one, else a copy.
void Place(const std::string& inSource, const std::string& inTarget) {
  if (link(inSource.c_str(), inTarget.c_str()) == 0) return;
  std::error_code error;
  std::filesystem::copy_file(inSource, inTarget, error);
  if (error) throw std::runtime_error("cannot stage " + inSource + ": " + error.message());
  chmod(inTarget.c_str(), 0755);
}

constexpr const char* kStagePrefix = "pkltest-stage.";

// Removes the staging folders, in inParent, of test programs of this account that ended
// without removing theirs (killed by a timeout, say): their names carry the program's
// process id, and no process of that id lives.
void RemoveAbandonedStages(const std::string& inParent) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(inParent, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kStagePrefix, 0) != 0) continue;
    const std::string rest = name.substr(std::strlen(kStagePrefix));
    const std::size_t dot = rest.find('.');
    if (dot == std::string::npos || dot == 0 || rest.find_first_not_of("0123456789") != dot)
      continue;
    struct stat st;
    if (lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
      continue;
    const pid_t pid = static_cast<pid_t>(std::strtol(rest.c_str(), nullptr, 10));
    if (kill(pid, 0) != 0 && errno == ESRCH) veltomark_pkl::CPKLUtil::DeleteFolder(entry.path());
  }
}

class Staging {
 public:
  Staging() : m_Owner(getpid()) {
    const std::string parent = StagingParent();
    RemoveAbandonedStages(parent);
    std::string pattern = parent + "/" + kStagePrefix + std::to_string(m_Owner) + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
      throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
    m_Root = buffer.data();
    chmod(m_Root.c_str(), 0711);
    for (const char* folder : {"bin", "lib"}) {
      mkdir((m_Root + "/" + folder).c_str(), 0755);
      chmod((m_Root + "/" + folder).c_str(), 0755);
    }
    // Everything the build put in bin/ and lib/, so that pklpack finds the same
    // launcher and window module (and their stripped forms) as beside the build's.
    for (const auto& [from, to] : {std::pair{BinDir(), "bin"}, std::pair{LibDir(), "lib"}}) {
      std::error_code error;
      for (const auto& entry : std::filesystem::directory_iterator(from, error))
        if (entry.is_regular_file())
          Place(entry.path(), m_Root + "/" + to + "/" + entry.path().filename().string());
    }
  }
  // Forked children that end through exit() leave the folder to the test program.
  ~Staging() {
    if (getpid() == m_Owner) veltomark_pkl::CPKLUtil::DeleteFolder(m_Root);
  }
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;

  const std::string& root() const { return m_Root; }

 private:
  pid_t m_Owner;
  std::string m_Root;
};

}  // namespace

const std::string& StagingRoot() {
  static Staging staging;
  return staging.root();
}

std::string StagedProgram(const std::string& inName) {
  return StagingRoot() + "/bin/" + inName;
}

RunResult Pklpack(const std::vector<std::string>& inArguments, const RunOptions& inOptions) {
  std::vector<std::string> argv = {StagedProgram("pklpack")};
  argv.insert(argv.end(), inArguments.begin(), inArguments.end());
  return Run(argv, inOptions);
}

}  // namespace pkltest
