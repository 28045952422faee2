/*
 * Starts a throwaway X server and inspects or drives its windows by running command-line tools and
 * parsing what they print. Nothing here opens an X connection of its own: the tools find the
 * server through DISPLAY, which the constructor does not set, so a test must export display()
 * before it calls a window helper. FindWindows yields the ids that the property, geometry and
 * capture helpers take, and the two waiting functions poll it. A tool that is not installed ends
 * in an exception.
 */
#include "tests/gtk/GtkTestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/TestSupport.h"

namespace pkltest {

namespace {

// Builds an anchored pattern in which each special character is taken literally: "a.b" becomes
// "^a\.b$", which matches neither "axb" nor "a.b c".
std::string Escaped(const std::string& inText) {
  std::string out = "^";
  for (char c : inText) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out + "$";
}

std::string Required(const std::string& inName) {
  std::string path = FindProgram(inName);
  if (path.empty()) throw std::runtime_error(inName + " is not installed");
  return path;
}

}  // namespace

// The child writes its display number and a newline into a pipe, and the constructor blocks until
// that line is complete. When it returns, m_Display can be used at once, without polling.
XvfbServer::XvfbServer() {
  std::string xvfb = Required("Xvfb");
  int ready[2];
  if (pipe(ready) != 0) throw std::runtime_error("pipe");
  m_Pid = fork();
  if (m_Pid < 0) throw std::runtime_error("fork");
  if (m_Pid == 0) {
    close(ready[0]);
    // Quiet, and gone with the test process even when that one crashes.
    int quiet = open("/dev/null", O_RDWR);
    dup2(quiet, 1);
    dup2(quiet, 2);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    std::string fd = std::to_string(ready[1]);
    execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24",
          "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit leaves without running the exit handlers copied from
    // the test process.
    _exit(127);
  }
  // The parent must drop its own write end, or the read below would never see end of file when the
  // server dies before it reports a number.
  close(ready[1]);
  std::string number;
  char c;
  while (read(ready[0], &c, 1) == 1 && c != '\n') number += c;
  close(ready[0]);
  if (number.empty()) throw std::runtime_error("Xvfb did not start");
  m_Display = ":" + number;
}

XvfbServer::~XvfbServer() {
  // A pid of -1 passed to kill would signal every process the user may signal.
  if (m_Pid <= 0) return;
  kill(m_Pid, SIGTERM);
  int status;
  // Waits until the server has really ended and leaves no zombie behind.
  waitpid(m_Pid, &status, 0);
}

std::string FindProgram(const std::string& inName) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string candidate = dir + "/" + inName;
    // Empty PATH entries are passed over, so the current directory is not searched by way of "::".
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

std::vector<std::string> FindWindows(const std::string& inName, bool inVisibleOnly) {
  std::vector<std::string> argv = {Required("xdotool"), "search"};
  if (inVisibleOnly) argv.push_back("--onlyvisible");
  argv.insert(argv.end(), {"--name", Escaped(inName)});
  // The exit status is not looked at: no match simply means no output and an empty list.
  RunResult result = Run(argv);
  std::vector<std::string> ids;
  std::stringstream lines(result.out);
  std::string line;
  while (std::getline(lines, line))
    if (!line.empty()) ids.push_back(line);
  return ids;
}

std::optional<std::string> WaitForWindow(const std::string& inName, double inSeconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(inSeconds);
  // The body runs before the deadline is checked, so even a wait of zero seconds looks once.
  do {
    auto ids = FindWindows(inName);
    if (!ids.empty()) return ids.front();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

bool WaitForNoWindow(const std::string& inName, double inSeconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(inSeconds);
  do {
    // Passing false makes hidden windows count too, so a window that is merely unmapped keeps the
    // wait going.
    if (FindWindows(inName, false).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

std::string WindowProperty(const std::string& inWindowId, const std::string& inName) {
  RunResult result = Run({Required("xprop"), "-id", inWindowId, inName});
  // Both streams are kept, so a complaint from xprop shows up in the text that a failed comparison
  // prints.
  std::string text = result.out + result.err;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

void PressKey(const std::string& inKey) {
  Run({Required("xdotool"), "key", inKey});
}

Geometry WindowGeometry(const std::string& inWindowId) {
  std::vector<std::string> argv = {Required("xdotool")};
  if (inWindowId == "root") {
    argv.insert(argv.end(), {"getdisplaygeometry", "--shell"});
  } else {
    argv.insert(argv.end(), {"getwindowgeometry", "--shell", inWindowId});
  }
  RunResult result = Run(argv);
  Geometry geometry;
  std::stringstream lines(result.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::size_t equals = line.find('=');
    // Only KEY=number lines matter: "WIDTH=1024" sets width to 1024. Fields whose key is not
    // printed stay 0.
    if (equals == std::string::npos) continue;
    std::string key = line.substr(0, equals);
    int value = std::atoi(line.c_str() + equals + 1);
    if (key == "X") geometry.x = value;
    if (key == "Y") geometry.y = value;
    if (key == "WIDTH") geometry.width = value;
    if (key == "HEIGHT") geometry.height = value;
  }
  return geometry;
}

int Capture::AccentPixels() const {
  int count = 0;
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
    int r = rgb[i], g = rgb[i + 1], b = rgb[i + 2];
    // Strong blue, little red, medium green: 53, 132, 228 counts, while white fails on red and a
    // grey can never have blue above 180 with red below 120.
    if (b > 180 && r < 120 && g > 90 && g < 170) ++count;
  }
  return count;
}

Capture CaptureWindow(const std::string& inWindowId) {
  RunResult result = Run({Required("import"), "-window", inWindowId, "-depth", "8", "ppm:-"});
  if (result.status != 0) throw std::runtime_error("import failed: " + result.err);
  // Binary PPM: "P6", width, height, maximum value, one whitespace, then the pixels.
  std::istringstream in(result.out);
  std::string magic;
  int maxValue = 0;
  Capture capture;
  in >> magic >> capture.width >> capture.height >> maxValue;
  // Takes exactly one byte. Skipping whitespace in general could swallow first pixels whose values
  // happen to be 10 or 32.
  in.get();
  if (magic != "P6" || maxValue != 255) throw std::runtime_error("unexpected image format");
  // The cast comes first so that the whole product is computed as size_t; 1024 by 768 gives
  // 2359296 bytes.
  capture.rgb.resize(static_cast<size_t>(capture.width) * capture.height * 3);
  in.read(reinterpret_cast<char*>(capture.rgb.data()),
          static_cast<std::streamsize>(capture.rgb.size()));
  if (!in) throw std::runtime_error("short image");
  return capture;
}

void SaveScreenshot(const std::string& inWindowId, const std::string& inPath) {
  RunResult result = Run({Required("import"), "-window", inWindowId, inPath});
  if (result.status != 0) throw std::runtime_error("import failed: " + result.err);
}

}  // namespace pkltest
