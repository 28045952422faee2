// The module's one exported symbol: initialises GTK on the calling thread and hands
// out the window system.
#include <gtk/gtk.h>

#include <clocale>

#include "PKLPlatform/GTK/PKLGTKWindowSystem.h"

extern "C" __attribute__((visibility("default"))) veltomark_pkl::PKLWindowSystem*
PKLCreateWindowSystem(int* argc, char*** argv) {
  // GTK would set the locale itself and warn when the environment names one the C
  // library lacks; fall back to UTF-8 without a language instead. The launcher picks
  // its texts from the environment, not from the C library's locale.
  // Numbers keep the C form, so that nothing the launcher writes or parses changes.
  if (!std::setlocale(LC_ALL, "")) std::setlocale(LC_ALL, "C.UTF-8");
  std::setlocale(LC_NUMERIC, "C");
  gtk_disable_setlocale();
  if (!gtk_init_check(argc, argv)) return nullptr;
  return new veltomark_pkl::PKLGTKWindowSystem();
}

namespace {
[[maybe_unused]] constexpr PKLWindowSystemEntry kEntryHasTheDeclaredType = &PKLCreateWindowSystem;
}
