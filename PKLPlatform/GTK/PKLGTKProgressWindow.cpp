/*
 * Shows a small GTK window whose bar either displays a fraction of a range or pulses. The setters
 * store range, value and mode and derive the bar's state from them, and a new value is also pushed
 * to the screen before the call returns, by running the main loop until the bar has drawn itself
 * or a time limit passes. Destroying the window clears the widget pointers through a signal
 * handler, so later calls find a null window and leave GTK alone. The pulse timer and the signal
 * handlers hold a plain pointer to the object, which is why its destructor closes the window.
 */
#include "PKLPlatform/GTK/PKLGTKProgressWindow.h"

#include <algorithm>

namespace veltomark_pkl {

namespace {

// How long a change may take to reach the screen before we stop waiting for it (an
// unmapped or covered window is never drawn).
constexpr guint kDrawWaitMilliseconds = 500;
constexpr guint kPulseMilliseconds = 100;
constexpr int kWidth = 420;
constexpr int kMargin = 24;
constexpr int kTitleIconSize = 24;

// Waits until the display server has handled the requests sent so far. Null selects the default
// display, for use once the window is gone.
void WaitForDisplayServer(GtkWidget* inWidget) {
  GdkDisplay* display = inWidget ? gtk_widget_get_display(inWidget) : gdk_display_get_default();
  if (display) gdk_display_sync(display);
}

// The application's icon, fitted into the title bar's icon size, for the start of the
// title bar: a dialog's title bar shows none of its own. Null without an icon.
GtkWidget* ApplicationIcon() {
  GList* icons = gtk_window_get_default_icon_list();
  if (!icons) return nullptr;
  GdkPixbuf* largest = nullptr;
  for (GList* item = icons; item; item = item->next) {
    GdkPixbuf* icon = GDK_PIXBUF(item->data);
    if (!largest || gdk_pixbuf_get_width(icon) > gdk_pixbuf_get_width(largest)) largest = icon;
  }
  const int width = gdk_pixbuf_get_width(largest), height = gdk_pixbuf_get_height(largest);
  // The longer side becomes 24 pixels: 256 x 128 gives a scale of 0.09375 and 24 x 12. A very flat
  // icon, say 256 x 4, would round down to a height of 0, hence the minimum of 1 below.
  const double scale = static_cast<double>(kTitleIconSize) / std::max(width, height);
  GdkPixbuf* fitted =
      gdk_pixbuf_scale_simple(largest, std::max(1, static_cast<int>(width * scale)),
                              std::max(1, static_cast<int>(height * scale)), GDK_INTERP_HYPER);
  // Frees the list alone; the pixbufs in it are borrowed from GTK and must not be released here.
  g_list_free(icons);
  if (!fitted) return nullptr;
  GtkWidget* image = gtk_image_new_from_pixbuf(fitted);
  g_object_unref(fitted);
  return image;
}

}  // namespace

// A null and an empty name are both stored as null, so setTitle has one case to test.
PKLGTKProgressWindow::PKLGTKProgressWindow(const char* inApplicationName)
    : m_ApplicationName(
          inApplicationName && *inApplicationName ? g_strdup(inApplicationName) : nullptr, g_free) {
  m_Window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_resizable(GTK_WINDOW(m_Window), FALSE);
  gtk_window_set_type_hint(GTK_WINDOW(m_Window), GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_default_size(GTK_WINDOW(m_Window), kWidth, -1);
  gtk_window_set_deletable(GTK_WINDOW(m_Window), FALSE);

  GtkWidget* header = gtk_header_bar_new();
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header), TRUE);
  if (GtkWidget* icon = ApplicationIcon()) gtk_header_bar_pack_start(GTK_HEADER_BAR(header), icon);
  gtk_window_set_titlebar(GTK_WINDOW(m_Window), header);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
  gtk_widget_set_margin_top(box, kMargin);
  gtk_widget_set_margin_bottom(box, kMargin);
  gtk_widget_set_margin_start(box, kMargin);
  gtk_widget_set_margin_end(box, kMargin);
  gtk_container_add(GTK_CONTAINER(m_Window), box);

  m_Bar = gtk_progress_bar_new();
  gtk_widget_set_valign(m_Bar, GTK_ALIGN_CENTER);
  gtk_box_pack_start(GTK_BOX(box), m_Bar, FALSE, FALSE, 0);

  g_signal_connect(m_Window, "delete-event", G_CALLBACK(OnDeleteEvent), nullptr);
  g_signal_connect(m_Window, "destroy", G_CALLBACK(OnDestroyed), this);
  // Connected after the default handler, so that the pending flag falls once the bar has painted,
  // not before.
  g_signal_connect_after(m_Bar, "draw", G_CALLBACK(OnBarDrawn), this);
  updateFraction();
}

PKLGTKProgressWindow::~PKLGTKProgressWindow() {
  close();
}

void PKLGTKProgressWindow::center() {
  if (m_Window) gtk_window_set_position(GTK_WINDOW(m_Window), GTK_WIN_POS_CENTER);
}

void PKLGTKProgressWindow::setTitle(const char* inTitle) {
  if (!m_Window) return;
  if (!m_ApplicationName) {
    gtk_window_set_title(GTK_WINDOW(m_Window), inTitle);
    return;
  }
  gchar* title = *inTitle ? g_strdup_printf("%s — %s", inTitle, m_ApplicationName.get())
                          : g_strdup(m_ApplicationName.get());
  gtk_window_set_title(GTK_WINDOW(m_Window), title);
  g_free(title);
}

void PKLGTKProgressWindow::setMinValue(double inValue) {
  m_Min = inValue;
  updateFraction();
}

void PKLGTKProgressWindow::setMaxValue(double inValue) {
  m_Max = inValue;
  updateFraction();
}

void PKLGTKProgressWindow::setIndeterminate(bool inIndeterminate) {
  m_Indeterminate = inIndeterminate;
  if (!m_Window) return;
  // A non-zero source means the timer already runs; a second one would double the pace and its
  // predecessor's id would be lost.
  if (inIndeterminate && m_PulseSource == 0) {
    m_PulseSource = g_timeout_add(kPulseMilliseconds, OnPulse, this);
  } else if (!inIndeterminate) {
    stopPulsing();
    // Values set while the bar pulsed were stored but not shown, so the fraction is brought up to
    // date now.
    updateFraction();
  }
}

void PKLGTKProgressWindow::setDoubleValue(double inValue) {
  m_Value = inValue;
  updateFraction();
  drawNow();
}

// May be called again after the window is gone, as the destructor does after an explicit close.
void PKLGTKProgressWindow::close() {
  stopPulsing();
  if (!m_Window) return;
  gtk_widget_destroy(m_Window);  // clears the pointers through OnDestroyed
  WaitForDisplayServer(nullptr);
}

void PKLGTKProgressWindow::show() {
  if (!m_Window) return;
  gtk_widget_show_all(m_Window);
  gtk_window_present(GTK_WINDOW(m_Window));
  drawNow();
}

void PKLGTKProgressWindow::updateFraction() {
  if (!m_Window || m_Indeterminate) return;
  // With a range of 0 to 200, a value of 50 gives 0.25 and 250 is held at 1.0. An empty or
  // reversed range shows 0 instead of dividing by zero.
  double fraction = m_Max > m_Min ? (m_Value - m_Min) / (m_Max - m_Min) : 0.0;
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(m_Bar), std::clamp(fraction, 0.0, 1.0));
}

void PKLGTKProgressWindow::drawNow() {
  if (!m_Window || !gtk_widget_get_mapped(m_Window)) return;
  m_DrawPending = true;
  gtk_widget_queue_draw(m_Bar);
  bool timedOut = false;
  // The loop below blocks while nothing happens; this timer wakes it at the limit.
  guint timer = g_timeout_add(
      kDrawWaitMilliseconds,
      [](gpointer inFlag) -> gboolean {
        *static_cast<bool*>(inFlag) = true;
        return G_SOURCE_REMOVE;
      },
      &timedOut);
  // The nested iterations may also serve other main-thread work, as the modal loop
  // would; the window may even be closed by it.
  while (m_Window && m_DrawPending && !timedOut) g_main_context_iteration(nullptr, TRUE);
  // The timer points at a local variable, so it must be gone before this returns. Once fired it
  // has removed itself, and its id is no longer valid.
  if (!timedOut) g_source_remove(timer);
  WaitForDisplayServer(m_Window);
}

void PKLGTKProgressWindow::stopPulsing() {
  if (m_PulseSource != 0) g_source_remove(m_PulseSource);
  // Zero marks the timer as stopped, which lets setIndeterminate start a new one.
  m_PulseSource = 0;
}

gboolean PKLGTKProgressWindow::OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer) {
  return TRUE;  // the launcher decides when the window goes
}

gboolean PKLGTKProgressWindow::OnBarDrawn(GtkWidget*, cairo_t*, gpointer inSelf) {
  static_cast<PKLGTKProgressWindow*>(inSelf)->m_DrawPending = false;
  return FALSE;
}

void PKLGTKProgressWindow::OnDestroyed(GtkWidget*, gpointer inSelf) {
  auto* self = static_cast<PKLGTKProgressWindow*>(inSelf);
  // The pulse callback uses the bar without testing it, so the timer has to stop before the
  // pointer is cleared.
  self->stopPulsing();
  self->m_Window = nullptr;
  self->m_Bar = nullptr;
}

gboolean PKLGTKProgressWindow::OnPulse(gpointer inSelf) {
  auto* self = static_cast<PKLGTKProgressWindow*>(inSelf);
  gtk_progress_bar_pulse(GTK_PROGRESS_BAR(self->m_Bar));
  return G_SOURCE_CONTINUE;
}

}  // namespace veltomark_pkl
