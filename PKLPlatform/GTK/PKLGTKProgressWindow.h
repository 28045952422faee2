// The progress window on GTK 3: a small dialog-like window with a header bar carrying
// the title and a determinate bar; it offers no close button and ignores requests to
// close it. Every member runs on the main thread. Changes to the bar are drawn before
// the call returns, so the window shows them even if the main thread blocks right after.
#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "PKLPlatform/Windows/PKLWindowSystemModule.h"

namespace veltomark_pkl {

class PKLGTKProgressWindow final {
 public:
  // inApplicationName (may be null) goes beside every title.
  explicit PKLGTKProgressWindow(const char* inApplicationName);
  ~PKLGTKProgressWindow();
  PKLGTKProgressWindow(const PKLGTKProgressWindow&) = delete;
  PKLGTKProgressWindow& operator=(const PKLGTKProgressWindow&) = delete;

  void center();
  // The window's title is "<inTitle> — <application name>".
  void setTitle(const char* inTitle);
  void setMinValue(double inValue);
  void setMaxValue(double inValue);
  void setIndeterminate(bool inIndeterminate);
  void setDoubleValue(double inValue);
  // Redraws the bar now and waits until it is on the display.
  void drawNow();
  // Destroys the window and waits until the display server has removed it.
  void close();

  // Shows the window and returns once it has been drawn (or a short wait is over).
  void show();

 private:
  static gboolean OnDeleteEvent(GtkWidget* inWidget, GdkEvent* inEvent, gpointer inSelf);
  static gboolean OnBarDrawn(GtkWidget* inWidget, cairo_t* inCairo, gpointer inSelf);
  static void OnDestroyed(GtkWidget* inWidget, gpointer inSelf);
  static gboolean OnPulse(gpointer inSelf);

  void updateFraction();
  void stopPulsing();

  GtkWidget* m_Window = nullptr;  // owned by GTK's list of toplevels until close()
  GtkWidget* m_Bar = nullptr;
  double m_Min = 0.0;
  double m_Max = 100.0;
  double m_Value = 0.0;
  bool m_Indeterminate = false;
  guint m_PulseSource = 0;
  bool m_DrawPending = false;
  std::unique_ptr<gchar, decltype(&g_free)> m_ApplicationName{nullptr, g_free};
};

}  // namespace veltomark_pkl
