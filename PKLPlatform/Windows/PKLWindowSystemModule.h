/* The boundary between the launcher and a window module (pklgtk.so): plain C, so that
 * each side may bring its own C++ runtime (the launcher links its own in statically,
 * the module uses the system's). Only numbers, UTF-8 C strings, opaque handles and C
 * function pointers cross it. No exception and no standard-library object ever does:
 * each side catches everything before returning to the other, and a callback from
 * the module into the launcher is a C function pointer with a void* context.
 *
 * The module exports one symbol, PKL_WINDOW_MODULE_ENTRY, which returns its table.
 * The launcher refuses a table whose version is not one from
 * PKL_WINDOW_MODULE_OLDEST_VERSION to PKL_WINDOW_MODULE_VERSION, or that lacks an
 * operation of its version, before it calls anything in it. Any change to the table or
 * to what an operation means takes a new version; a new version only adds operations at
 * the end, so that an older table is the beginning of a newer one (the launcher reads
 * no further into a table than its version has); the first member stays the version
 * in every one. */
#ifndef PKL_WINDOW_SYSTEM_MODULE_H
#define PKL_WINDOW_SYSTEM_MODULE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PKL_WINDOW_MODULE_VERSION 4u
/* Version 3 lacks runQuestion. */
#define PKL_WINDOW_MODULE_OLDEST_VERSION 3u
#define PKL_WINDOW_MODULE_ENTRY "PKLWindowModuleTable"

/* A window system the module opened, and a progress window it made. */
typedef struct PKLWindowModuleSystem PKLWindowModuleSystem;
typedef struct PKLWindowModuleWindow PKLWindowModuleWindow;

/* The application the windows belong to. Each member is a UTF-8 C string, or null for
 * none (the toolkit's own default then). */
typedef struct PKLWindowModuleApplication {
  /* The program class and application id (the bundle identifier), by which a dock or
   * a desktop entry's StartupWMClass knows the windows. */
  const char* identifier;
  /* The name the user knows the application by: beside the progress window's title
   * and on the alerts. */
  const char* name;
  /* An image file for the windows' icon; one that cannot be read leaves the default. */
  const char* iconPath;
} PKLWindowModuleApplication;

/* A piece of the launcher's work for the module to call; it must not let anything
 * escape it. */
typedef void (*PKLWindowModuleCallback)(void* context);

/* Unless said otherwise, an operation runs on the main thread (the one that opened
 * the system) only. */
typedef struct PKLWindowModule {
  uint32_t version; /* PKL_WINDOW_MODULE_VERSION */

  /* Initialises the toolkit on the calling thread, which becomes the main thread,
   * taking the toolkit's own options out of the command line, for the windows of
   * application (copied; null for none). Null when no display can be opened. */
  PKLWindowModuleSystem* (*openSystem)(int* argc, char*** argv,
                                       const PKLWindowModuleApplication* application);
  /* Lets go of the system; its windows are destroyed first. */
  void (*closeSystem)(PKLWindowModuleSystem* system);

  /* A new, hidden progress window with a determinate bar from 0 to 100 and no close
   * button (a request to close it is ignored: it goes when the launcher closes it);
   * null when it cannot be made. Its title is the one set with the application's name
   * beside it. */
  PKLWindowModuleWindow* (*createWindow)(PKLWindowModuleSystem* system);
  /* Takes the window off the screen (safe more than once) and, for destroyWindow,
   * releases it. */
  void (*closeWindow)(PKLWindowModuleWindow* window);
  void (*destroyWindow)(PKLWindowModuleWindow* window);
  void (*centerWindow)(PKLWindowModuleWindow* window);
  void (*setTitle)(PKLWindowModuleWindow* window, const char* title);
  void (*setMinValue)(PKLWindowModuleWindow* window, double value);
  void (*setMaxValue)(PKLWindowModuleWindow* window, double value);
  void (*setIndeterminate)(PKLWindowModuleWindow* window, int indeterminate);
  /* Shows the value on the bar; drawn before the call returns. */
  void (*setValue)(PKLWindowModuleWindow* window, double value);
  /* Redraws the window now and returns once it is on the display. */
  void (*redraw)(PKLWindowModuleWindow* window);

  /* Shows the window (null: none) and runs a modal loop that serves the queued
   * calls; returns once abortModal has been called. Loops may nest. */
  void (*runModal)(PKLWindowModuleSystem* system, PKLWindowModuleWindow* window);
  /* Ends the running modal loop, or the next one at once when none runs. Any thread. */
  void (*abortModal)(PKLWindowModuleSystem* system);
  /* Has run(context) called on the main thread, in the order of the requests, while a
   * modal loop, an alert or a redraw runs there. Waiting, it returns once run has
   * returned (on the main thread itself, it calls run at once); not waiting, it
   * returns at once. dispose (may be null) is called with context exactly once, when
   * the module is done with it: after run, or instead of run when the call is dropped
   * with the system. 0 when the call could not be taken: then neither is called.
   * Any thread. */
  int (*performOnMainThread)(PKLWindowModuleSystem* system, PKLWindowModuleCallback run,
                             PKLWindowModuleCallback dispose, void* context, int waitUntilDone);

  /* A modal critical alert with one button; returns when the user dismisses it.
   * informativeText may be "" for none. */
  void (*runCriticalAlert)(PKLWindowModuleSystem* system, const char* message, const char* button,
                           const char* informativeText);

  /* Since version 4. A modal question with count buttons (1 to 8), shown in the order
   * given, buttons[defaultButton] taking Enter and the first focus; returns the index of
   * the button the user chose, or -1 when the question was closed without a choice
   * (Escape, the window manager's close). informativeText may be "" for none. */
  int (*runQuestion)(PKLWindowModuleSystem* system, const char* message,
                     const char* informativeText, const char* const* buttons, int count,
                     int defaultButton);
} PKLWindowModule;

/* The type of the exported entry: the module's table, which lives as long as the
 * module stays loaded. */
typedef const PKLWindowModule* (*PKLWindowModuleEntry)(void);

#ifdef __cplusplus
}
#endif

#endif /* PKL_WINDOW_SYSTEM_MODULE_H */
