// The application object: it calls its delegate's two launch callbacks on the main
// thread, gives access to the window system and the signal relay, and records how
// the process is to end. Nothing here ends the process; PKLApplicationMain returns
// the status to main, or, for terminateBySignal, ends the process by that signal
// once everything has been cleaned up. Main thread only, except where noted.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "PKLPlatform/Application/PKLWindowSystemLoader.h"
#include "PKLPlatform/Process/PKLSignalRelay.h"
#include "PKLPlatform/Windows/PKLWindowSystem.h"

namespace veltomark_pkl {

class PKLApplication;
class PKLBundle;

class PKLApplicationDelegate {
 public:
  virtual ~PKLApplicationDelegate() = default;
  virtual void applicationWillFinishLaunching(PKLApplication& inApplication) = 0;
  // Not called when applicationWillFinishLaunching asked to terminate.
  virtual void applicationDidFinishLaunching(PKLApplication& inApplication) = 0;
  // Last call before the process ends (also when it is to end by a signal): the
  // delegate lets go of what it holds.
  virtual void applicationWillTerminate(PKLApplication&) {}
};

class PKLApplication {
 public:
  // inArguments: the command-line arguments after the program name.
  PKLApplication(std::vector<std::string> inArguments, PKLWindowSystem& inWindowSystem,
                 PKLSignalRelay& inSignalRelay);

  // The delegate's callbacks in order; the exit status asked for, 0 when none was.
  int run(PKLApplicationDelegate& inDelegate);

  // Asks the process to end with inStatus once the current callback returns; the
  // caller returns right after. The first request counts.
  void terminate(int inStatus);
  // The same, ending the process by the signal (its default action) instead.
  void terminateBySignal(int inSignal);
  int terminationSignal() const { return m_Signal; }

  const std::vector<std::string>& arguments() const { return m_Arguments; }
  PKLWindowSystem& windowSystem() { return m_WindowSystem; }
  PKLSignalRelay& signalRelay() { return m_SignalRelay; }

  // The modal services, as the window system gives them. abortModal and
  // performOnMainThread may be called from any thread.
  void runModalForWindow(PKLProgressWindow& inWindow) {
    m_WindowSystem.runModalForWindow(inWindow);
  }
  void abortModal() { m_WindowSystem.abortModal(); }
  std::optional<CFailure> performOnMainThread(std::function<void()> inTask, bool inWaitUntilDone) {
    return m_WindowSystem.performOnMainThread(std::move(inTask), inWaitUntilDone);
  }

 private:
  std::vector<std::string> m_Arguments;
  PKLWindowSystem& m_WindowSystem;
  PKLSignalRelay& m_SignalRelay;
  bool m_Terminating = false;
  int m_Status = 0;
  int m_Signal = 0;
};

// The process entry's whole work: takes over the relayed signals, chooses the window
// system for inBundle (its module loaded when the first window or alert is made), runs
// the application with the delegate and returns the exit status (or ends the process
// by a signal). inArgv[1..] are the application's arguments; inProgramName starts the
// notice lines on the error stream. The window module is the bundle's own, or the one
// inModule gives when it is set (a program installed on the machine loads its own).
int PKLApplicationMain(int inArgc, char** inArgv, PKLApplicationDelegate& inDelegate,
                       const PKLBundle& inBundle, const std::string& inProgramName,
                       const PKLWindowModuleSource& inModule = {});

}  // namespace veltomark_pkl
