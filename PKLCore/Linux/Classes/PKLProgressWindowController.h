// Owns the progress window of the payload step: a determinate bar from 0 to 100
// with a title. Made, used, closed and released on the main thread; the payload
// worker reaches it only through calls onto the main thread.
#pragma once

#include <memory>
#include <string>

#include "PKLPlatform/Windows/PKLWindowSystem.h"

namespace veltomark_pkl {

class PKLProgressWindowController {
 public:
  explicit PKLProgressWindowController(PKLWindowSystem& inWindowSystem);

  // Makes the window and sets it up (awakeFromNib). False when no window came.
  bool init();
  // Centres the window, sets the bar's range to 0..100 and its own animation thread.
  void awakeFromNib();

  void setTitle(const std::string& inTitle);
  // The window and its bar are one object in the window interface. Only between
  // init and close.
  PKLProgressWindow& progressIndicator() { return *_window; }
  PKLProgressWindow& window() { return *_window; }

  // Shows inValue on the bar and redraws it; nothing after close.
  void setProgressValue(double inValue);

  // Takes the window off the screen and releases it here, on the main thread, so
  // that whoever drops the controller last destroys no window.
  void close();

 private:
  PKLWindowSystem& _windowSystem;
  std::unique_ptr<PKLProgressWindow> _window;
};

}  // namespace veltomark_pkl
