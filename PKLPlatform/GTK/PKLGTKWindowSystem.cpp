#include "PKLPlatform/GTK/PKLGTKWindowSystem.h"

#include <utility>

#include "PKLPlatform/GTK/PKLGTKCriticalAlert.h"
#include "PKLPlatform/GTK/PKLGTKProgressWindow.h"

namespace veltomark_pkl {

PKLGTKWindowSystem::PKLGTKWindowSystem() = default;

std::unique_ptr<PKLProgressWindow> PKLGTKWindowSystem::createProgressWindow() {
  return std::make_unique<PKLGTKProgressWindow>();
}

void PKLGTKWindowSystem::runModalForWindow(PKLProgressWindow& inWindow) {
  if (auto* window = dynamic_cast<PKLGTKProgressWindow*>(&inWindow)) window->show();
  // An abort that came before the loop ends it at once.
  if (m_Modal->abortRequested.exchange(false)) return;

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GMainLoop* outer = std::exchange(m_Modal->loop, loop);
  g_main_loop_run(loop);
  m_Modal->loop = outer;
  g_main_loop_unref(loop);
}

void PKLGTKWindowSystem::abortModal() {
  m_Modal->abortRequested.store(true);
  // The flag stays set when no loop runs by the time the task does, so that the next
  // loop ends at once.
  m_MainThread.post([state = m_Modal] {
    if (state->loop && state->abortRequested.exchange(false)) g_main_loop_quit(state->loop);
  });
}

void PKLGTKWindowSystem::performOnMainThread(std::function<void()> inTask, bool inWaitUntilDone) {
  if (inWaitUntilDone) {
    m_MainThread.call(inTask);
  } else {
    m_MainThread.post(std::move(inTask));
  }
}

void PKLGTKWindowSystem::runCriticalAlert(const std::string& inMessage, const std::string& inButton,
                                          const std::string& inInformativeText) {
  RunGTKCriticalAlert(inMessage, inButton, inInformativeText);
}

}  // namespace veltomark_pkl
