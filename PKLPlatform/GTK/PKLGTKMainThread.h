// Calls onto the GTK main thread: each is queued as a source on GLib's default main
// context and runs whenever the main thread iterates it (inside a modal loop, an
// alert or a redraw). Any thread may queue; the calls run in the order they were
// queued. The calls are the launcher's C callbacks, which never throw.
#pragma once

#include <thread>

#include "PKLPlatform/Windows/PKLWindowSystemModule.h"

namespace veltomark_pkl {

class PKLGTKMainThread {
 public:
  // The calling thread becomes the main thread (the one that initialised GTK).
  PKLGTKMainThread();

  bool isMainThread() const { return std::this_thread::get_id() == m_MainThread; }

  // Queues inRun(inContext) and returns at once, even on the main thread; inDispose
  // (may be null) gets inContext once the source is done with it.
  void post(PKLWindowModuleCallback inRun, PKLWindowModuleCallback inDispose,
            void* inContext) const;

  // Runs inRun(inContext) on the main thread and returns once it has run. Called on
  // the main thread, it runs it at once.
  void call(PKLWindowModuleCallback inRun, void* inContext) const;

 private:
  std::thread::id m_MainThread;
};

}  // namespace veltomark_pkl
