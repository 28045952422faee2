/*
 * Carries calls on the C++ window interface through a module's C function table, handing back the
 * opaque handles the module gave out. The system object and each progress window hold their own
 * copy of the table and release their handle in their destructor; a progress window must be gone
 * before the system that made it. Work for the main thread crosses as a function pointer plus a
 * context, which stays on the caller's stack for a waiting call and goes on the heap for a posted
 * one.
 */
#include "PKLPlatform/Windows/PKLModuleWindowSystem.h"

#include <exception>
#include <utility>

namespace veltomark_pkl {

namespace {

// The progress window as the module keeps it; the calls go straight through.
class PKLModuleProgressWindow final : public PKLProgressWindow {
 public:
  PKLModuleProgressWindow(const PKLWindowModule& inModule, PKLWindowModuleWindow* inWindow)
      : m_Module(inModule), m_Window(inWindow) {}
  ~PKLModuleProgressWindow() override { m_Module.destroyWindow(m_Window); }
  PKLModuleProgressWindow(const PKLModuleProgressWindow&) = delete;
  PKLModuleProgressWindow& operator=(const PKLModuleProgressWindow&) = delete;

  PKLWindowModuleWindow* handle() const { return m_Window; }

  void center() override { m_Module.centerWindow(m_Window); }
  void setTitle(const std::string& inTitle) override {
    m_Module.setTitle(m_Window, inTitle.c_str());
  }
  void setMinValue(double inValue) override { m_Module.setMinValue(m_Window, inValue); }
  void setMaxValue(double inValue) override { m_Module.setMaxValue(m_Window, inValue); }
  void setIndeterminate(bool inIndeterminate) override {
    m_Module.setIndeterminate(m_Window, inIndeterminate ? 1 : 0);
  }
  // A module animates on its own main loop; there is no animation thread to turn on.
  void setUsesThreadedAnimation(bool) override {}
  void setDoubleValue(double inValue) override { m_Module.setValue(m_Window, inValue); }
  void setNeedsDisplay(bool inNeedsDisplay) override {
    if (inNeedsDisplay) m_Module.redraw(m_Window);
  }
  void close() override { m_Module.closeWindow(m_Window); }

 private:
  // Held by value, so a window does not point into the system object; the module's code must still
  // be loaded when the destructor runs.
  const PKLWindowModule m_Module;
  PKLWindowModuleWindow* m_Window;
};

// A waiting call: it lives on the caller's stack until the module has run it.
struct WaitingCall {
  // Points at the caller's own task, which stays valid because the caller is blocked until the run
  // has ended.
  std::function<void()>* task;
  std::exception_ptr error;
};

// Keeps a thrown exception in the call record, since none may cross the C boundary;
// performOnMainThread rethrows it once the module has returned.
void RunWaitingCall(void* inCall) noexcept {
  auto* call = static_cast<WaitingCall*>(inCall);
  try {
    (*call->task)();
  } catch (...) {
    call->error = std::current_exception();
  }
}

void RunPostedCall(void* inTask) noexcept {
  try {
    (*static_cast<std::function<void()>*>(inTask))();
  } catch (...) {
    std::terminate();
  }
}

// Frees the task here and not after running it, because the module also disposes of calls it drops
// without running.
void DisposePostedCall(void* inTask) noexcept {
  delete static_cast<std::function<void()>*>(inTask);
}

}  // namespace

PKLModuleWindowSystem::PKLModuleWindowSystem(const PKLWindowModule& inModule,
                                             PKLWindowModuleSystem* inSystem)
    : m_Module(inModule), m_System(inSystem) {}

PKLModuleWindowSystem::~PKLModuleWindowSystem() {
  m_Module.closeSystem(m_System);
}

std::unique_ptr<PKLProgressWindow> PKLModuleWindowSystem::createProgressWindow() {
  PKLWindowModuleWindow* window = m_Module.createWindow(m_System);
  if (!window) return nullptr;
  return std::make_unique<PKLModuleProgressWindow>(m_Module, window);
}

void PKLModuleWindowSystem::runModalForWindow(PKLProgressWindow& inWindow) {
  // A window of another implementation gives null here, and the loop then runs without showing
  // one.
  auto* window = dynamic_cast<PKLModuleProgressWindow*>(&inWindow);
  m_Module.runModal(m_System, window ? window->handle() : nullptr);
}

void PKLModuleWindowSystem::abortModal() {
  m_Module.abortModal(m_System);
}

std::optional<CFailure> PKLModuleWindowSystem::performOnMainThread(std::function<void()> inTask,
                                                                   bool inWaitUntilDone) {
  const CFailure refused(CFailureKind::system, 0, "",
                         "the window module could not take a call for the main thread");
  if (inWaitUntilDone) {
    WaitingCall call{&inTask, nullptr};
    // No dispose callback is passed, as the record is on this stack frame.
    if (!m_Module.performOnMainThread(m_System, RunWaitingCall, nullptr, &call, 1)) return refused;
    if (call.error) std::rethrow_exception(call.error);
    return std::nullopt;
  }
  // Owned here until the module accepts it: on a refusal neither callback is called, so this
  // pointer frees the task.
  auto task = std::make_unique<std::function<void()>>(std::move(inTask));
  if (!m_Module.performOnMainThread(m_System, RunPostedCall, DisposePostedCall, task.get(), 0))
    return refused;
  // The task may already have been run and deleted by now, so the pointer is only given up, not
  // followed.
  task.release();  // the module calls DisposePostedCall
  return std::nullopt;
}

void PKLModuleWindowSystem::runCriticalAlert(const std::string& inMessage,
                                             const std::string& inButton,
                                             const std::string& inInformativeText) {
  m_Module.runCriticalAlert(m_System, inMessage.c_str(), inButton.c_str(),
                            inInformativeText.c_str());
}

std::optional<std::size_t> PKLModuleWindowSystem::runQuestion(
    const std::string& inMessage, const std::string& inInformativeText,
    const std::vector<std::string>& inButtons, std::size_t inDefault) {
  // The entry is null in a version 3 table. With three buttons, inDefault may be 0 to 2; 3 yields
  // nothing without asking.
  if (!m_Module.runQuestion || inButtons.empty() || inButtons.size() > 8 ||
      inDefault >= inButtons.size())
    return std::nullopt;
  // Borrows the strings of inButtons, which outlive the modal call.
  std::vector<const char*> buttons;
  for (const std::string& button : inButtons) buttons.push_back(button.c_str());
  const int chosen =
      m_Module.runQuestion(m_System, inMessage.c_str(), inInformativeText.c_str(), buttons.data(),
                           static_cast<int>(buttons.size()), static_cast<int>(inDefault));
  // With three buttons, -1 (closed without a choice) and 3 both become no answer.
  if (chosen < 0 || static_cast<std::size_t>(chosen) >= inButtons.size()) return std::nullopt;
  return static_cast<std::size_t>(chosen);
}

}  // namespace veltomark_pkl
