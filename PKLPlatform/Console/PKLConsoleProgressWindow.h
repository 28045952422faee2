// The console form of the progress window: while shown, one line on a terminal,
//   <title> [########------------]  40%
// redrawn in place on every change and ended with a new line when the window closes.
// Nothing is written when the descriptor is not a terminal. Main thread only.
#pragma once

#include <string>

#include "PKLPlatform/Windows/PKLWindowSystem.h"

namespace veltomark_pkl {

class PKLConsoleProgressWindow : public PKLProgressWindow {
 public:
  explicit PKLConsoleProgressWindow(int inFd);
  ~PKLConsoleProgressWindow() override;

  void center() override {}
  void setTitle(const std::string& inTitle) override;
  void setMinValue(double inValue) override;
  void setMaxValue(double inValue) override;
  void setIndeterminate(bool inIndeterminate) override;
  void setUsesThreadedAnimation(bool) override {}
  void setDoubleValue(double inValue) override;
  void setNeedsDisplay(bool inNeedsDisplay) override;
  void close() override;

  // Puts the line on the terminal; called by the modal loop.
  void show();
  // The line as it would be drawn now, for a terminal of inColumns columns.
  std::string line(int inColumns) const;

 private:
  void draw();

  int m_Fd;
  bool m_IsTerminal;
  bool m_Shown = false;
  std::string m_Title;
  double m_Min = 0.0;
  double m_Max = 100.0;
  double m_Value = 0.0;
  bool m_Indeterminate = true;
};

}  // namespace veltomark_pkl
