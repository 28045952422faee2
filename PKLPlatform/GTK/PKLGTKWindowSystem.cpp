#include "PKLPlatform/GTK/PKLGTKWindowSystem.h"

#include <gtk/gtk.h>

#include <atomic>
#include <utility>

#include "PKLPlatform/GTK/PKLGTKProgressWindow.h"

namespace veltomark_pkl {

namespace {

// The modal state belongs to GLib's default main context, of which a process has one;
// so it lives as long as the process, and an abort queued late finds it still there.
struct ModalState {
  std::atomic<bool> abortRequested{false};
  GMainLoop* loop = nullptr;  // the running modal loop; main thread only
};
ModalState g_Modal;

void EndModalLoop(void*) {
  if (g_Modal.loop && g_Modal.abortRequested.exchange(false)) g_main_loop_quit(g_Modal.loop);
}

}  // namespace

void PKLGTKWindowSystem::runModalForWindow(PKLGTKProgressWindow* inWindow) {
  if (inWindow) inWindow->show();
  // An abort that came before the loop ends it at once.
  if (g_Modal.abortRequested.exchange(false)) return;

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GMainLoop* outer = std::exchange(g_Modal.loop, loop);
  g_main_loop_run(loop);
  g_Modal.loop = outer;
  g_main_loop_unref(loop);
}

void PKLGTKWindowSystem::abortModal() {
  g_Modal.abortRequested.store(true);
  // The flag stays set when no loop runs by the time the call does, so that the next
  // loop ends at once.
  m_MainThread.post(EndModalLoop, nullptr, nullptr);
}

void PKLGTKWindowSystem::performOnMainThread(PKLWindowModuleCallback inRun,
                                             PKLWindowModuleCallback inDispose, void* inContext,
                                             bool inWaitUntilDone) {
  if (!inWaitUntilDone) {
    m_MainThread.post(inRun, inDispose, inContext);
    return;
  }
  m_MainThread.call(inRun, inContext);
  if (inDispose) inDispose(inContext);
}

}  // namespace veltomark_pkl
