// The module's one exported symbol: the C table of the GTK window system. No
// exception leaves an operation: the code behind them throws nothing (allocations are
// nothrow and report a null handle), and each is noexcept, so that a fault would end
// the process here rather than unwind into the launcher.
#include <gtk/gtk.h>

#include <clocale>
#include <memory>
#include <new>

#include "PKLPlatform/GTK/PKLGTKCriticalAlert.h"
#include "PKLPlatform/GTK/PKLGTKProgressWindow.h"
#include "PKLPlatform/GTK/PKLGTKQuestion.h"
#include "PKLPlatform/GTK/PKLGTKWindowSystem.h"
#include "PKLPlatform/Windows/PKLWindowSystemModule.h"

// The handles the launcher holds are these objects.
struct PKLWindowModuleSystem {
  veltomark_pkl::PKLGTKWindowSystem system;
  std::unique_ptr<gchar, decltype(&g_free)> applicationName{nullptr, g_free};
};
struct PKLWindowModuleWindow {
  explicit PKLWindowModuleWindow(const char* inApplicationName) : window(inApplicationName) {}
  veltomark_pkl::PKLGTKProgressWindow window;
};

namespace {

PKLWindowModuleSystem* OpenSystem(int* argc, char*** argv,
                                  const PKLWindowModuleApplication* application) noexcept {
  PKLWindowModuleApplication given = application ? *application : PKLWindowModuleApplication{};
  // Before GTK starts, so that it takes the identifier for the program's name (the
  // instance part of the X class and the Wayland application id) instead of argv[0].
  if (given.identifier) g_set_prgname(given.identifier);
  if (given.name) g_set_application_name(given.name);
  // GTK would set the locale itself and warn when the environment names one the C
  // library lacks; fall back to UTF-8 without a language instead. The launcher picks
  // its texts from the environment, not from the C library's locale.
  // Numbers keep the C form, so that nothing the launcher writes or parses changes.
  if (!std::setlocale(LC_ALL, "")) std::setlocale(LC_ALL, "C.UTF-8");
  std::setlocale(LC_NUMERIC, "C");
  gtk_disable_setlocale();
  if (!gtk_init_check(argc, argv)) return nullptr;
  if (given.identifier) gdk_set_program_class(given.identifier);
  if (given.iconPath) {
    GError* error = nullptr;
    if (!gtk_window_set_default_icon_from_file(given.iconPath, &error)) g_clear_error(&error);
  }
  auto* system = new (std::nothrow) PKLWindowModuleSystem();
  if (system && given.name) system->applicationName.reset(g_strdup(given.name));
  return system;
}

void CloseSystem(PKLWindowModuleSystem* system) noexcept {
  delete system;
}

PKLWindowModuleWindow* CreateWindow(PKLWindowModuleSystem* system) noexcept {
  return new (std::nothrow) PKLWindowModuleWindow(system->applicationName.get());
}

void CloseWindow(PKLWindowModuleWindow* window) noexcept {
  window->window.close();
}

void DestroyWindow(PKLWindowModuleWindow* window) noexcept {
  delete window;
}

void CenterWindow(PKLWindowModuleWindow* window) noexcept {
  window->window.center();
}

void SetTitle(PKLWindowModuleWindow* window, const char* title) noexcept {
  window->window.setTitle(title);
}

void SetMinValue(PKLWindowModuleWindow* window, double value) noexcept {
  window->window.setMinValue(value);
}

void SetMaxValue(PKLWindowModuleWindow* window, double value) noexcept {
  window->window.setMaxValue(value);
}

void SetIndeterminate(PKLWindowModuleWindow* window, int indeterminate) noexcept {
  window->window.setIndeterminate(indeterminate != 0);
}

void SetValue(PKLWindowModuleWindow* window, double value) noexcept {
  window->window.setDoubleValue(value);
}

void Redraw(PKLWindowModuleWindow* window) noexcept {
  window->window.drawNow();
}

void RunModal(PKLWindowModuleSystem* system, PKLWindowModuleWindow* window) noexcept {
  system->system.runModalForWindow(window ? &window->window : nullptr);
}

void AbortModal(PKLWindowModuleSystem* system) noexcept {
  system->system.abortModal();
}

int PerformOnMainThread(PKLWindowModuleSystem* system, PKLWindowModuleCallback run,
                        PKLWindowModuleCallback dispose, void* context,
                        int waitUntilDone) noexcept {
  system->system.performOnMainThread(run, dispose, context, waitUntilDone != 0);
  return 1;
}

void RunCriticalAlert(PKLWindowModuleSystem*, const char* message, const char* button,
                      const char* informativeText) noexcept {
  veltomark_pkl::RunGTKCriticalAlert(message, button, informativeText);
}

int RunQuestion(PKLWindowModuleSystem*, const char* message, const char* informativeText,
                const char* const* buttons, int count, int defaultButton) noexcept {
  return veltomark_pkl::RunGTKQuestion(message, informativeText, buttons, count, defaultButton);
}

constexpr PKLWindowModule kModule = {
    .version = PKL_WINDOW_MODULE_VERSION,
    .openSystem = OpenSystem,
    .closeSystem = CloseSystem,
    .createWindow = CreateWindow,
    .closeWindow = CloseWindow,
    .destroyWindow = DestroyWindow,
    .centerWindow = CenterWindow,
    .setTitle = SetTitle,
    .setMinValue = SetMinValue,
    .setMaxValue = SetMaxValue,
    .setIndeterminate = SetIndeterminate,
    .setValue = SetValue,
    .redraw = Redraw,
    .runModal = RunModal,
    .abortModal = AbortModal,
    .performOnMainThread = PerformOnMainThread,
    .runCriticalAlert = RunCriticalAlert,
    .runQuestion = RunQuestion,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const PKLWindowModule* PKLWindowModuleTable() {
  return &kModule;
}

namespace {
[[maybe_unused]] constexpr PKLWindowModuleEntry kEntryHasTheDeclaredType = &PKLWindowModuleTable;
}
