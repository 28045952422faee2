// The progress window on GTK 3: a small dialog-like window with a header bar carrying
// the title, a determinate bar and an optional line of detail text under it. Every
// member runs on the main thread. Changes to the bar or the text are drawn before the
// call returns, so the window shows them even if the main thread blocks right after.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "PKLPlatform/PKLWindowSystem.h"

namespace veltomark_pkl {

class PKLGTKProgressWindow final : public PKLProgressWindow {
 public:
  PKLGTKProgressWindow();
  ~PKLGTKProgressWindow() override;
  PKLGTKProgressWindow(const PKLGTKProgressWindow&) = delete;
  PKLGTKProgressWindow& operator=(const PKLGTKProgressWindow&) = delete;

  void center() override;
  void setTitle(const std::string& inTitle) override;
  void setMinValue(double inValue) override;
  void setMaxValue(double inValue) override;
  void setIndeterminate(bool inIndeterminate) override;
  // GTK animates on the main loop; there is no animation thread to turn on.
  void setUsesThreadedAnimation(bool inThreaded) override;
  void setDoubleValue(double inValue) override;
  void setNeedsDisplay(bool inNeedsDisplay) override;
  void setDetailText(const std::string& inText) override;
  // With a handler the window offers a close button, and pressing it (or the window
  // manager's close) calls the handler; the window itself stays until close(). Without
  // one, requests to close are ignored.
  void setCloseRequestHandler(std::function<void()> inHandler) override;
  // Destroys the window and waits until the display server has removed it.
  void close() override;

  // Shows the window and returns once it has been drawn (or a short wait is over).
  void show();

 private:
  static gboolean OnDeleteEvent(GtkWidget* inWidget, GdkEvent* inEvent, gpointer inSelf);
  static gboolean OnBarDrawn(GtkWidget* inWidget, cairo_t* inCairo, gpointer inSelf);
  static void OnDestroyed(GtkWidget* inWidget, gpointer inSelf);
  static gboolean OnPulse(gpointer inSelf);

  void updateFraction();
  // Redraws the bar now and waits until it is on the display.
  void drawNow();
  void stopPulsing();

  GtkWidget* m_Window = nullptr;  // owned by GTK's list of toplevels until close()
  GtkWidget* m_Bar = nullptr;
  GtkWidget* m_Detail = nullptr;
  double m_Min = 0.0;
  double m_Max = 100.0;
  double m_Value = 0.0;
  bool m_Indeterminate = false;
  guint m_PulseSource = 0;
  bool m_DrawPending = false;
  std::function<void()> m_CloseRequestHandler;
};

}  // namespace veltomark_pkl
