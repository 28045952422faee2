// Calls onto the GTK main thread: tasks are queued as sources on GLib's default main
// context and run whenever the main thread iterates it (inside a modal loop, an alert
// or a redraw). Any thread may post; the tasks run in the order they were posted.
#pragma once

#include <functional>
#include <thread>

namespace veltomark_pkl {

class PKLGTKMainThread {
 public:
  // The calling thread becomes the main thread (the one that initialised GTK).
  PKLGTKMainThread();

  bool isMainThread() const { return std::this_thread::get_id() == m_MainThread; }

  // Queues inTask and returns at once, even on the main thread. A task that throws
  // ends the process (std::terminate): there is nobody to hand the error to.
  void post(std::function<void()> inTask) const;

  // Runs inTask on the main thread and returns once it has run; an exception it
  // throws comes out here. Called on the main thread, it runs inTask at once.
  void call(const std::function<void()>& inTask) const;

 private:
  std::thread::id m_MainThread;
};

}  // namespace veltomark_pkl
