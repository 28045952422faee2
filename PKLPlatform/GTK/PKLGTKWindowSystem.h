// The window system on GTK 3, behind the module's C table (PKLWindowSystemModule.h):
// nothing of the C++ runtime crosses into the launcher, and the launcher's callbacks
// never throw into here. Made by the module's entry point on the thread that
// initialised GTK, which is the main thread from then on.
#pragma once

#include "PKLPlatform/GTK/PKLGTKMainThread.h"
#include "PKLPlatform/Windows/PKLWindowSystemModule.h"

namespace veltomark_pkl {

class PKLGTKProgressWindow;

class PKLGTKWindowSystem final {
 public:
  PKLGTKWindowSystem() = default;
  PKLGTKWindowSystem(const PKLGTKWindowSystem&) = delete;
  PKLGTKWindowSystem& operator=(const PKLGTKWindowSystem&) = delete;

  // Shows inWindow (when given) and runs a GMainLoop on the default context: it draws
  // the window, handles its input and serves main-thread calls. Loops may nest;
  // abortModal ends the innermost.
  void runModalForWindow(PKLGTKProgressWindow* inWindow);
  // Any thread.
  void abortModal();
  // Any thread.
  void performOnMainThread(PKLWindowModuleCallback inRun, PKLWindowModuleCallback inDispose,
                           void* inContext, bool inWaitUntilDone);

 private:
  PKLGTKMainThread m_MainThread;
};

}  // namespace veltomark_pkl
