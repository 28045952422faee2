// Helpers for the window tests: a private X server, and looking at its windows from
// outside with xdotool, xprop and ImageMagick, as a user's tools would.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pkltest {

// An Xvfb server on a free display number, 24-bit colour, stopped when the object goes.
class XvfbServer {
 public:
  XvfbServer();
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  const std::string& display() const { return m_Display; }  // ":N"

 private:
  pid_t m_Pid = -1;
  std::string m_Display;
};

// The absolute path of a program found on PATH, or empty.
std::string FindProgram(const std::string& inName);

// Ids of the windows on $DISPLAY whose whole name is inName (a plain text, not a
// pattern), visible ones only when inVisibleOnly.
std::vector<std::string> FindWindows(const std::string& inName, bool inVisibleOnly = true);
// Waits until such a window is visible; nullopt when none came within inSeconds.
std::optional<std::string> WaitForWindow(const std::string& inName, double inSeconds = 30);
// Waits until no window of that name exists any more.
bool WaitForNoWindow(const std::string& inName, double inSeconds = 30);
// What xprop says of the window's property inName: "NAME(TYPE) = value", or
// "NAME:  not found.".
std::string WindowProperty(const std::string& inWindowId, const std::string& inName);
// Sends key presses (xdotool key names) to whatever has the focus.
void PressKey(const std::string& inKey);

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};
// Where the window is on the screen, and of the screen itself for "root".
Geometry WindowGeometry(const std::string& inWindowId);

struct Capture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3
  // Pixels of the toolkit's accent blue (the filled part of a progress bar).
  int AccentPixels() const;
};
// The window's pixels as the X server has them now.
Capture CaptureWindow(const std::string& inWindowId);
// Saves a PNG of the window, or of the whole screen when the id is "root".
void SaveScreenshot(const std::string& inWindowId, const std::string& inPath);

}  // namespace pkltest
