#include "PKLPlatform/GTK/PKLGTKDialog.h"

namespace veltomark_pkl {

namespace {

// Without a window manager nobody gives the new dialog the keyboard focus; ask for it
// once the window is on the screen (earlier the request would be refused).
gboolean TakeFocusWhenMapped(GtkWidget* inDialog, GdkEvent*, gpointer) {
  gtk_window_present_with_time(GTK_WINDOW(inDialog), GDK_CURRENT_TIME);
  return FALSE;
}

}  // namespace

int RunGTKDialog(GtkWidget* inDialog) {
  GtkWidget* header = gtk_header_bar_new();
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header), TRUE);
  gtk_widget_show(header);
  gtk_window_set_titlebar(GTK_WINDOW(inDialog), header);
  gtk_window_set_title(GTK_WINDOW(inDialog), g_get_application_name());
  gtk_window_set_position(GTK_WINDOW(inDialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(inDialog), TRUE);
  g_signal_connect(inDialog, "map-event", G_CALLBACK(TakeFocusWhenMapped), nullptr);

  const int response = gtk_dialog_run(GTK_DIALOG(inDialog));
  gtk_widget_destroy(inDialog);
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_sync(display);
  return response;
}

}  // namespace veltomark_pkl
