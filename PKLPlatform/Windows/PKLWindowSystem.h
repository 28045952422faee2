// The window side of the platform: the application's modal loop, calls onto the main
// thread, the critical alert and the progress window. Two implementations exist: the
// console one (no display) and one over a window module loaded at run time (the GTK
// one), which is reached through a C interface (PKLWindowSystemModule.h) and never
// sees these C++ types. The launcher codes only against this interface.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PKLStandard/Common/CFailure.h"

namespace veltomark_pkl {

// A window with a determinate progress bar; the user cannot close it, the launcher
// does. Every member runs on the main thread only.
class PKLProgressWindow {
 public:
  virtual ~PKLProgressWindow() = default;

  virtual void center() = 0;
  virtual void setTitle(const std::string& inTitle) = 0;
  virtual void setMinValue(double inValue) = 0;
  virtual void setMaxValue(double inValue) = 0;
  virtual void setIndeterminate(bool inIndeterminate) = 0;
  virtual void setUsesThreadedAnimation(bool inThreaded) = 0;
  virtual void setDoubleValue(double inValue) = 0;
  virtual void setNeedsDisplay(bool inNeedsDisplay) = 0;
  // Removes the window from the screen. Safe to call more than once.
  virtual void close() = 0;
};

class PKLWindowSystem {
 public:
  virtual ~PKLWindowSystem() = default;

  // Whether windows are really shown (the launcher's pause after unpacking only
  // makes sense then).
  virtual bool showsWindows() const = 0;
  // The same, as far as it is known without loading anything: true where a window module
  // is to be loaded for a display.
  virtual bool mayShowWindows() const { return showsWindows(); }

  // A new, hidden progress window owned by the caller. Main thread.
  virtual std::unique_ptr<PKLProgressWindow> createProgressWindow() = 0;

  // Shows the window and runs a modal loop on the main thread that serves
  // performOnMainThread requests; returns once abortModal has been called. Main thread.
  virtual void runModalForWindow(PKLProgressWindow& inWindow) = 0;
  // Ends the running modal loop. Safe from any thread; an abort that arrives before
  // the loop runs ends the next loop at once.
  virtual void abortModal() = 0;

  // Runs inTask on the main thread. With inWaitUntilDone the caller blocks until the
  // task has run (called on the main thread, it runs at once); requests are served
  // only while a modal loop runs, in the order they were made. A failure (no call made,
  // detail says why) when the window system could not take the task, which then never
  // runs; what a waited-for task throws comes out here on the calling thread.
  virtual std::optional<CFailure> performOnMainThread(std::function<void()> inTask,
                                                      bool inWaitUntilDone) = 0;

  // A modal critical alert with one button; returns when the user dismisses it.
  // Main thread.
  virtual void runCriticalAlert(const std::string& inMessage, const std::string& inButton,
                                const std::string& inInformativeText) = 0;

  // A modal question with inButtons (1 to 8) in that order, inDefault taking Enter; the
  // index of the one the user chose, or nothing when the question was closed without a
  // choice or no window can ask it (the console, a window module before version 4), which
  // the caller takes as the answer that changes nothing. Main thread.
  virtual std::optional<std::size_t> runQuestion(const std::string& inMessage,
                                                 const std::string& inInformativeText,
                                                 const std::vector<std::string>& inButtons,
                                                 std::size_t inDefault) {
    (void)inMessage, (void)inInformativeText, (void)inButtons, (void)inDefault;
    return std::nullopt;
  }
};

}  // namespace veltomark_pkl
