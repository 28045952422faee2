#include "PKLPlatform/GTK/PKLGTKMainThread.h"

#include <glib.h>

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

// A queued call that nobody waits for; GLib frees it with its source.
struct PostedCall {
  PKLWindowModuleCallback run;
  PKLWindowModuleCallback dispose;
  void* context;
};

gboolean RunPostedCall(gpointer inData) {
  auto* call = static_cast<PostedCall*>(inData);
  call->run(call->context);
  return G_SOURCE_REMOVE;
}

void DeletePostedCall(gpointer inData) {
  auto* call = static_cast<PostedCall*>(inData);
  if (call->dispose) call->dispose(call->context);
  g_free(call);
}

// The completion handshake of one waiting call; it lives on the caller's stack.
// GLib's own lock and condition: nothing here can throw.
struct WaitingCall {
  PKLWindowModuleCallback run;
  void* context;
  GMutex mutex;
  GCond doneChanged;
  bool done = false;
};

gboolean RunWaitingCall(gpointer inData) {
  auto* call = static_cast<WaitingCall*>(inData);
  call->run(call->context);
  // Signal while holding the lock: the caller may destroy the call as soon as it
  // sees done.
  g_mutex_lock(&call->mutex);
  call->done = true;
  g_cond_signal(&call->doneChanged);
  g_mutex_unlock(&call->mutex);
  return G_SOURCE_REMOVE;
}

}  // namespace

PKLGTKMainThread::PKLGTKMainThread() : m_MainThread(std::this_thread::get_id()) {}

void PKLGTKMainThread::post(PKLWindowModuleCallback inRun, PKLWindowModuleCallback inDispose,
                            void* inContext) const {
  auto* call = g_new(PostedCall, 1);  // aborts when out of memory, as all of GLib does
  *call = {inRun, inDispose, inContext};
  Attach(RunPostedCall, call, DeletePostedCall);
}

void PKLGTKMainThread::call(PKLWindowModuleCallback inRun, void* inContext) const {
  if (isMainThread()) {
    inRun(inContext);
    return;
  }
  WaitingCall call{inRun, inContext, {}, {}};
  g_mutex_init(&call.mutex);
  g_cond_init(&call.doneChanged);
  Attach(RunWaitingCall, &call, nullptr);
  g_mutex_lock(&call.mutex);
  while (!call.done) g_cond_wait(&call.doneChanged, &call.mutex);
  g_mutex_unlock(&call.mutex);
  g_cond_clear(&call.doneChanged);
  g_mutex_clear(&call.mutex);
}

}  // namespace veltomark_pkl
