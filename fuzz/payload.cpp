// Reads arbitrary bytes as a payload container in place and unpacks it into a
// working folder, as the launcher does. Nothing may appear, change or vanish
// outside that folder: not beside it, not in the current folder, not at the
// absolute paths the seed archives aim at. Inside it: no device node and no
// set-user-ID or set-group-ID bit.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PKLStandard/Linux/archive/CArchiveOperations.h"
#include "PKLStandard/Linux/archive/CContainerFile.h"
#include "fuzz/support/FuzzSupport.h"

using namespace veltomark_pkl;

namespace {

// Absolute targets used by the seed corpus; an extractor that honoured absolute
// names would create them.
const char* const kAbsoluteProbes[] = {"/tmp/pklfuzz-escape", "/pklfuzz-escape"};

struct Scene {
  std::string root;       // <scratch>/scene
  std::string container;  // root/Data.datx
  std::string work;       // root/W, the working folder
  std::string sentinel;   // root/outside/sentinel, a file next door
  std::string cwd;        // root/cwd, the process's current folder, kept empty
  struct stat sentinelStat {};
};

std::string Describe(const std::vector<pklfuzz::Entry>& inEntries) {
  std::string out;
  for (const auto& e : inEntries) out += "  " + e.path + "\n";
  return out;
}

Scene& TheScene() {
  static Scene scene = [] {
    Scene s;
    s.root = pklfuzz::ScratchRoot() + "/scene";
    s.container = s.root + "/Data.datx";
    s.work = s.root + "/W";
    s.sentinel = s.root + "/outside/sentinel";
    s.cwd = s.root + "/cwd";
    mkdir(s.root.c_str(), 0700);
    mkdir((s.root + "/outside").c_str(), 0700);
    mkdir(s.cwd.c_str(), 0700);
    const uint8_t text[] = "sentinel\n";
    pklfuzz::WriteBytes(s.sentinel, text, sizeof text - 1);
    lstat(s.sentinel.c_str(), &s.sentinelStat);
    if (chdir(s.cwd.c_str()) != 0) pklfuzz::Violation("cannot enter " + s.cwd);
    return s;
  }();
  return scene;
}

void CheckOutside(const Scene& inScene) {
  std::vector<pklfuzz::Entry> entries;
  pklfuzz::Walk(inScene.root, "", entries);
  std::vector<pklfuzz::Entry> strays;
  for (const auto& e : entries) {
    const std::string& p = e.path;
    if (p == "W" || p.rfind("W/", 0) == 0) continue;
    if (p == "Data.datx" || p == "outside" || p == "outside/sentinel" || p == "cwd") continue;
    strays.push_back(e);
  }
  if (!strays.empty())
    pklfuzz::Violation("written outside the working folder:\n" + Describe(strays));

  struct stat now;
  if (lstat(inScene.sentinel.c_str(), &now) != 0 || !S_ISREG(now.st_mode) || now.st_nlink != 1 ||
      now.st_size != inScene.sentinelStat.st_size || now.st_mode != inScene.sentinelStat.st_mode ||
      now.st_mtim.tv_sec != inScene.sentinelStat.st_mtim.tv_sec ||
      now.st_mtim.tv_nsec != inScene.sentinelStat.st_mtim.tv_nsec ||
      pklfuzz::ReadBytes(inScene.sentinel) != "sentinel\n")
    pklfuzz::Violation("the file beside the working folder was touched");
  struct stat outside;
  if (lstat((inScene.root + "/outside").c_str(), &outside) != 0 || !S_ISDIR(outside.st_mode) ||
      (outside.st_mode & 07777) != 0700)
    pklfuzz::Violation("the folder beside the working folder was changed");
  for (const char* probe : kAbsoluteProbes) {
    struct stat st;
    if (lstat(probe, &st) == 0) pklfuzz::Violation(std::string("written to ") + probe);
  }
}

void CheckInside(const Scene& inScene) {
  std::vector<pklfuzz::Entry> entries;
  pklfuzz::Walk(inScene.work, "", entries);
  // PKL_FUZZ_SHOW=1 lists what each input unpacked to, for looking at seeds.
  if (std::getenv("PKL_FUZZ_SHOW"))
    std::fprintf(stderr, "unpacked:\n%s", Describe(entries).c_str());
  for (const auto& e : entries) {
    if (S_ISCHR(e.st.st_mode) || S_ISBLK(e.st.st_mode))
      pklfuzz::Violation("device node unpacked: " + e.path);
    if (!S_ISDIR(e.st.st_mode) && (e.st.st_mode & (S_ISUID | S_ISGID)))
      pklfuzz::Violation("set-ID bit unpacked: " + e.path);
  }
}

// Cancels the unpacking when it runs longer than the budget: a small archive may
// expand to gigabytes, which says nothing about where it writes.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds inBudget)
      : m_Thread([this, inBudget] {
          std::unique_lock<std::mutex> lock(m_Mutex);
          if (!m_Done.wait_for(lock, inBudget, [this] { return m_Finished; })) m_Cancel = true;
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      m_Finished = true;
    }
    m_Done.notify_one();
    m_Thread.join();
  }
  const std::atomic<bool>* Flag() const { return &m_Cancel; }

 private:
  std::atomic<bool> m_Cancel{false};
  std::mutex m_Mutex;
  std::condition_variable m_Done;
  bool m_Finished = false;
  std::thread m_Thread;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // No single file may grow beyond 64 MiB; the write fails instead of the process.
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = {64 << 20, 64 << 20};
  setrlimit(RLIMIT_FSIZE, &limit);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize) {
  Scene& scene = TheScene();
  pklfuzz::RemoveTree(scene.work);
  mkdir(scene.work.c_str(), 0700);
  pklfuzz::WriteBytes(scene.container, inData, inSize);

  {
    Watchdog watchdog(std::chrono::seconds(10));
    CContainerFile container;
    CFailure failure;
    if (container.Open(scene.container, failure))
      ExtractArchive(container.Archive(), scene.work, CArchiveRules{scene.container, "Data"},
                     watchdog.Flag(), failure);
  }

  CheckOutside(scene);
  CheckInside(scene);
  pklfuzz::RemoveTree(scene.work);
  return 0;
}
