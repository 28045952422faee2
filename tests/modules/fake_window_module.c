/* Window modules for the loader's tests, written in C as any module could be: one
 * that works, one that finds no display, one without the entry point, one that
 * cannot be loaded at all, one of another version, one that lacks an operation and
 * one that takes no call for the main thread.
 * The working one runs every call at once and counts the callbacks that came back to
 * it, so that a test can see whether an exception thrown in one went past it. Its alerts
 * go to the file $PKLTEST_ALERT_LOG names, when it is set: the message, the informative
 * text, then a line "--". */
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>

#include "PKLPlatform/Windows/PKLWindowSystemModule.h"

struct PKLWindowModuleSystem {
  int unused;
};
struct PKLWindowModuleWindow {
  int unused;
};

static struct PKLWindowModuleSystem s_System;
static struct PKLWindowModuleWindow s_Window;
static int s_CallbacksReturned;

__attribute__((visibility("default"))) int pkltest_window_callbacks_returned(void) {
  return s_CallbacksReturned;
}

/* A window system only when the command line and the application came through (and never for the
 * module that finds no display). */
static PKLWindowModuleSystem* OpenSystem(int* argc, char*** argv,
                                         const PKLWindowModuleApplication* application) {
#if defined(PKLTEST_MODULE_NO_DISPLAY)
  const int display = 0;
#else
  const int display = 1;
#endif
  return display && application && argc && *argc > 0 && argv && *argv ? &s_System : NULL;
}
static void CloseSystem(PKLWindowModuleSystem* system) {
  (void)system;
}
static PKLWindowModuleWindow* CreateWindow(PKLWindowModuleSystem* system) {
  (void)system;
  return &s_Window;
}
static void WindowCall(PKLWindowModuleWindow* window) {
  (void)window;
}
static void SetText(PKLWindowModuleWindow* window, const char* text) {
  (void)window;
  (void)text;
}
static void SetNumber(PKLWindowModuleWindow* window, double value) {
  (void)window;
  (void)value;
}
static void SetIndeterminate(PKLWindowModuleWindow* window, int indeterminate) {
  (void)window;
  (void)indeterminate;
}
static void RunModal(PKLWindowModuleSystem* system, PKLWindowModuleWindow* window) {
  (void)system;
  (void)window;
}
static void AbortModal(PKLWindowModuleSystem* system) {
  (void)system;
}
static int PerformOnMainThread(PKLWindowModuleSystem* system, PKLWindowModuleCallback run,
                               PKLWindowModuleCallback dispose, void* context, int waitUntilDone) {
  (void)system;
  (void)waitUntilDone;
#if defined(PKLTEST_MODULE_NO_CALLS)
  (void)run;
  (void)dispose;
  (void)context;
  return 0;
#endif
  run(context);
  ++s_CallbacksReturned;
  if (dispose) dispose(context);
  return 1;
}
static void RunCriticalAlert(PKLWindowModuleSystem* system, const char* message, const char* button,
                             const char* informativeText) {
  (void)system;
  (void)button;
  const char* log = getenv("PKLTEST_ALERT_LOG");
  FILE* file = log ? fopen(log, "a") : NULL;
  if (!file) return;
  fprintf(file, "%s\n%s\n--\n", message ? message : "", informativeText ? informativeText : "");
  fclose(file);
}

/* The question goes to the log as an alert does, with its buttons after the texts; the
 * answer is the index $PKLTEST_QUESTION_ANSWER gives (-1, closed, without it). */
static int RunQuestion(PKLWindowModuleSystem* system, const char* message,
                       const char* informativeText, const char* const* buttons, int count,
                       int defaultButton) {
  (void)system;
  (void)defaultButton;
  const char* log = getenv("PKLTEST_ALERT_LOG");
  FILE* file = log ? fopen(log, "a") : NULL;
  if (file) {
    fprintf(file, "%s\n%s\n", message ? message : "", informativeText ? informativeText : "");
    for (int i = 0; i < count; ++i) fprintf(file, "[%s]\n", buttons[i]);
    fprintf(file, "--\n");
    fclose(file);
  }
  const char* answer = getenv("PKLTEST_QUESTION_ANSWER");
  return answer ? atoi(answer) : -1;
}

#if defined(PKLTEST_MODULE_UNRESOLVED)
int pkltest_symbol_nobody_defines(void);
static PKLWindowModuleSystem* OpenUnresolved(int* argc, char*** argv,
                                             const PKLWindowModuleApplication* application) {
  return pkltest_symbol_nobody_defines() ? OpenSystem(argc, argv, application) : NULL;
}
#define FAKE_OPEN OpenUnresolved
#else
#define FAKE_OPEN OpenSystem
#endif

#if defined(PKLTEST_MODULE_MISSING_OPERATION)
#define FAKE_CRITICAL_ALERT (0 ? RunCriticalAlert : NULL)
#else
#define FAKE_CRITICAL_ALERT RunCriticalAlert
#endif

#if defined(PKLTEST_MODULE_WRONG_VERSION)
#define FAKE_VERSION (PKL_WINDOW_MODULE_VERSION + 1u)
#elif defined(PKLTEST_MODULE_VERSION_3)
#define FAKE_VERSION 3u
#else
#define FAKE_VERSION PKL_WINDOW_MODULE_VERSION
#endif

static const PKLWindowModule s_Module = {
    .version = FAKE_VERSION,
    .openSystem = FAKE_OPEN,
    .closeSystem = CloseSystem,
    .createWindow = CreateWindow,
    .closeWindow = WindowCall,
    .destroyWindow = WindowCall,
    .centerWindow = WindowCall,
    .setTitle = SetText,
    .setMinValue = SetNumber,
    .setMaxValue = SetNumber,
    .setIndeterminate = SetIndeterminate,
    .setValue = SetNumber,
    .redraw = WindowCall,
    .runModal = RunModal,
    .abortModal = AbortModal,
    .performOnMainThread = PerformOnMainThread,
    .runCriticalAlert = FAKE_CRITICAL_ALERT,
#if defined(PKLTEST_MODULE_VERSION_3)
    .runQuestion = (0 ? RunQuestion : NULL),
#else
    .runQuestion = RunQuestion,
#endif
};

#if defined(PKLTEST_MODULE_NO_ENTRY)
__attribute__((visibility("default"))) const PKLWindowModule* SomethingElse(void) {
  return &s_Module;
}
#else
__attribute__((visibility("default"))) const PKLWindowModule* PKLWindowModuleTable(void) {
  return &s_Module;
}
#endif
