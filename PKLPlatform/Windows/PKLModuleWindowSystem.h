// The window system a loaded window module provides, spoken to through its C table
// (PKLWindowSystemModule.h) and offered to the launcher as the C++ window interface.
// The launcher's tasks and handlers reach the module as C callbacks that catch
// whatever they throw: a waiting call's exception comes out of performOnMainThread on
// the calling thread; one from a task that nobody waits for ends the process
// (std::terminate), there being nobody to hand it to.
#pragma once

#include <memory>
#include <string>

#include "PKLPlatform/Windows/PKLWindowSystem.h"
#include "PKLPlatform/Windows/PKLWindowSystemModule.h"

namespace veltomark_pkl {

class PKLModuleWindowSystem final : public PKLWindowSystem {
 public:
  // Takes over inSystem, opened by inModule.openSystem; inModule has every operation of
  // its version, and those of later versions are null.
  PKLModuleWindowSystem(const PKLWindowModule& inModule, PKLWindowModuleSystem* inSystem);
  ~PKLModuleWindowSystem() override;
  PKLModuleWindowSystem(const PKLModuleWindowSystem&) = delete;
  PKLModuleWindowSystem& operator=(const PKLModuleWindowSystem&) = delete;

  bool showsWindows() const override { return true; }
  // Null when the module could not make the window.
  std::unique_ptr<PKLProgressWindow> createProgressWindow() override;
  void runModalForWindow(PKLProgressWindow& inWindow) override;
  void abortModal() override;
  // The failure when the module could not take the call.
  std::optional<CFailure> performOnMainThread(std::function<void()> inTask,
                                              bool inWaitUntilDone) override;
  void runCriticalAlert(const std::string& inMessage, const std::string& inButton,
                        const std::string& inInformativeText) override;
  // Nothing from a module without runQuestion (before version 4).
  std::optional<std::size_t> runQuestion(const std::string& inMessage,
                                         const std::string& inInformativeText,
                                         const std::vector<std::string>& inButtons,
                                         std::size_t inDefault) override;

 private:
  PKLWindowModule m_Module;
  PKLWindowModuleSystem* m_System;
};

}  // namespace veltomark_pkl
