// The window system without windows: used when no display or no usable window module
// is there, or PKL_UI=console. The progress window is one line on the error stream,
// redrawn in place, and only when that stream is a terminal; alerts are text on the
// error stream and return at once. showsWindows() is false.
#pragma once

#include <memory>
#include <string>

#include "PKLPlatform/Process/PKLMainThreadQueue.h"
#include "PKLPlatform/Windows/PKLWindowSystem.h"

namespace veltomark_pkl {

class PKLConsoleWindowSystem : public PKLWindowSystem {
 public:
  // inErrorFd is where progress and alerts go (the standard error stream by default).
  explicit PKLConsoleWindowSystem(int inErrorFd = 2);

  bool showsWindows() const override { return false; }
  std::unique_ptr<PKLProgressWindow> createProgressWindow() override;
  void runModalForWindow(PKLProgressWindow& inWindow) override;
  void abortModal() override;
  // Never fails.
  std::optional<CFailure> performOnMainThread(std::function<void()> inTask,
                                              bool inWaitUntilDone) override;
  void runCriticalAlert(const std::string& inMessage, const std::string& inButton,
                        const std::string& inInformativeText) override;

 private:
  int m_ErrorFd;
  PKLMainThreadQueue m_Queue;
};

}  // namespace veltomark_pkl
