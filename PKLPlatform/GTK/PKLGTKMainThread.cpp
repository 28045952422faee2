#include "PKLPlatform/GTK/PKLGTKMainThread.h"

#include <glib.h>

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

namespace veltomark_pkl {

namespace {

// g_main_context_invoke is not used on purpose: from a thread other than the main
// one it runs the function right there whenever it can acquire the context (between
// two modal loops, say), which would touch GTK from the worker.
void Attach(GSourceFunc inFunction, gpointer inData, GDestroyNotify inDestroy) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, inFunction, inData, inDestroy);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

// The completion handshake of one waiting call; it lives on the caller's stack.
struct WaitingCall {
  const std::function<void()>* task;
  std::mutex mutex;
  std::condition_variable doneChanged;
  bool done = false;
  std::exception_ptr error;
};

gboolean RunWaitingCall(gpointer inData) {
  auto* call = static_cast<WaitingCall*>(inData);
  std::exception_ptr error;
  try {
    (*call->task)();
  } catch (...) {
    error = std::current_exception();
  }
  // Notify while holding the lock: the caller may destroy the call as soon as it
  // sees done.
  std::lock_guard<std::mutex> lock(call->mutex);
  call->error = error;
  call->done = true;
  call->doneChanged.notify_one();
  return G_SOURCE_REMOVE;
}

gboolean RunPostedTask(gpointer inData) {
  try {
    (*static_cast<std::function<void()>*>(inData))();
  } catch (...) {
    std::terminate();
  }
  return G_SOURCE_REMOVE;
}

void DeletePostedTask(gpointer inData) {
  delete static_cast<std::function<void()>*>(inData);
}

}  // namespace

PKLGTKMainThread::PKLGTKMainThread() : m_MainThread(std::this_thread::get_id()) {}

void PKLGTKMainThread::post(std::function<void()> inTask) const {
  auto task = std::make_unique<std::function<void()>>(std::move(inTask));
  Attach(RunPostedTask, task.release(), DeletePostedTask);
}

void PKLGTKMainThread::call(const std::function<void()>& inTask) const {
  if (isMainThread()) {
    inTask();
    return;
  }
  WaitingCall call;
  call.task = &inTask;
  Attach(RunWaitingCall, &call, nullptr);
  std::unique_lock<std::mutex> lock(call.mutex);
  call.doneChanged.wait(lock, [&call] { return call.done; });
  if (call.error) std::rethrow_exception(call.error);
}

}  // namespace veltomark_pkl
