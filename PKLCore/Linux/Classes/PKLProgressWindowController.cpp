/*
 * Creates the progress window through the window system and forwards title and bar values to it.
 * init must succeed first; without a window the setters do nothing.
 */
#include "PKLCore/Linux/Classes/PKLProgressWindowController.h"

namespace veltomark_pkl {

PKLProgressWindowController::PKLProgressWindowController(PKLWindowSystem& inWindowSystem)
    : _windowSystem(inWindowSystem) {}

bool PKLProgressWindowController::init() {
  _window = _windowSystem.createProgressWindow();
  if (!_window) return false;
  awakeFromNib();
  return true;
}

void PKLProgressWindowController::awakeFromNib() {
  _window->center();
  _window->setMinValue(0.0);
  _window->setMaxValue(100.0);
  _window->setUsesThreadedAnimation(true);
}

void PKLProgressWindowController::setTitle(const std::string& inTitle) {
  if (_window) _window->setTitle(inTitle);
}

void PKLProgressWindowController::setProgressValue(double inValue) {
  if (!_window) return;
  _window->setDoubleValue(inValue);
  _window->setNeedsDisplay(true);
}

void PKLProgressWindowController::close() {
  if (!_window) return;
  _window->close();
  // The empty pointer is what turns later setter calls, and a second close, into no-ops.
  _window.reset();
}

}  // namespace veltomark_pkl
