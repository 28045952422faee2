// The window system on GTK 3. Made by the module's entry point on the thread that
// initialised GTK, which is the main thread from then on.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <memory>

#include "PKLPlatform/GTK/PKLGTKMainThread.h"
#include "PKLPlatform/PKLWindowSystem.h"

namespace veltomark_pkl {

class PKLGTKWindowSystem final : public PKLWindowSystem {
 public:
  PKLGTKWindowSystem();

  const char* name() const override { return "gtk"; }
  bool showsWindows() const override { return true; }

  std::unique_ptr<PKLProgressWindow> createProgressWindow() override;
  // A GMainLoop on the default context: it draws the window, handles its input and
  // serves main-thread requests. Loops may nest; abortModal ends the innermost.
  void runModalForWindow(PKLProgressWindow& inWindow) override;
  void abortModal() override;
  void performOnMainThread(std::function<void()> inTask, bool inWaitUntilDone) override;
  void runCriticalAlert(const std::string& inMessage, const std::string& inButton,
                        const std::string& inInformativeText) override;

 private:
  // Shared with the tasks abortModal posts, which may outlive this object.
  struct ModalState {
    std::atomic<bool> abortRequested{false};
    GMainLoop* loop = nullptr;  // the running modal loop; main thread only
  };

  PKLGTKMainThread m_MainThread;
  std::shared_ptr<ModalState> m_Modal = std::make_shared<ModalState>();
};

}  // namespace veltomark_pkl
