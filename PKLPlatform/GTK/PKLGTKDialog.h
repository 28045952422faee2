// What the module's dialogs (the critical alert, the question) share on GTK 3: a header
// bar titled with the program's name, so that they look the same with or without a
// window manager, centred, above other windows, with the keyboard focus once shown.
// Main thread only.
#pragma once

#include <gtk/gtk.h>

namespace veltomark_pkl {

// Shows inDialog modally and returns the response it ended with; inDialog is destroyed.
int RunGTKDialog(GtkWidget* inDialog);

}  // namespace veltomark_pkl
