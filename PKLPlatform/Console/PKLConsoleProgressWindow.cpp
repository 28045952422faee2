#include "PKLPlatform/Console/PKLConsoleProgressWindow.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "PKLStandard/Linux/io/CWriteAll.h"

namespace veltomark_pkl {

namespace {

constexpr int kBarCells = 20;

// Cuts UTF-8 text to at most inColumns terminal columns, counting East Asian
// characters as two columns, so that the line never wraps.
std::string FitColumns(const std::string& inText, int inColumns) {
  int used = 0;
  std::size_t i = 0;
  while (i < inText.size()) {
    unsigned char lead = static_cast<unsigned char>(inText[i]);
    std::size_t length = lead < 0x80    ? 1
                         : lead >= 0xF0 ? 4
                         : lead >= 0xE0 ? 3
                         : lead >= 0xC0 ? 2
                                        : 1;
    char32_t code = lead;
    if (length > 1 && i + length <= inText.size()) {
      code = lead & (0x7F >> length);
      for (std::size_t k = 1; k < length; ++k)
        code = (code << 6) | (static_cast<unsigned char>(inText[i + k]) & 0x3F);
    }
    int width = code < 0x20 ? 0
                : (code >= 0x1100 && code < 0x115F) || (code >= 0x2E80 && code < 0xA4D0) ||
                        (code >= 0xAC00 && code < 0xD7A4) || (code >= 0xF900 && code < 0xFB00) ||
                        (code >= 0xFF00 && code < 0xFF61) || (code >= 0x20000 && code < 0x3FFFE)
                    ? 2
                    : 1;
    if (used + width > inColumns) break;
    used += width;
    i += length;
  }
  return inText.substr(0, std::min(i, inText.size()));
}

}  // namespace

PKLConsoleProgressWindow::PKLConsoleProgressWindow(int inFd)
    : m_Fd(inFd), m_IsTerminal(isatty(inFd) == 1) {}

PKLConsoleProgressWindow::~PKLConsoleProgressWindow() {
  close();
}

void PKLConsoleProgressWindow::setTitle(const std::string& inTitle) {
  m_Title = inTitle;
  draw();
}

void PKLConsoleProgressWindow::setMinValue(double inValue) {
  m_Min = inValue;
}
void PKLConsoleProgressWindow::setMaxValue(double inValue) {
  m_Max = inValue;
}

void PKLConsoleProgressWindow::setIndeterminate(bool inIndeterminate) {
  m_Indeterminate = inIndeterminate;
}

void PKLConsoleProgressWindow::setDoubleValue(double inValue) {
  m_Value = inValue;
}

void PKLConsoleProgressWindow::setNeedsDisplay(bool inNeedsDisplay) {
  if (inNeedsDisplay) draw();
}

void PKLConsoleProgressWindow::show() {
  m_Shown = true;
  draw();
}

void PKLConsoleProgressWindow::close() {
  if (m_Shown && m_IsTerminal) WriteAll(m_Fd, "\n");
  m_Shown = false;
}

std::string PKLConsoleProgressWindow::line(int inColumns) const {
  std::string text = m_Title;
  if (!m_Indeterminate) {
    double span = m_Max - m_Min;
    double fraction = span > 0 ? (m_Value - m_Min) / span : 0.0;
    fraction = std::clamp(fraction, 0.0, 1.0);
    int filled = static_cast<int>(std::lround(fraction * kBarCells));
    int percent = static_cast<int>(std::lround(fraction * 100));
    std::string percentText = std::to_string(percent);
    text += " [" + std::string(static_cast<std::size_t>(filled), '#') +
            std::string(static_cast<std::size_t>(kBarCells - filled), '-') + "] " +
            std::string(3 - std::min<std::size_t>(3, percentText.size()), ' ') + percentText + "%";
  }
  return FitColumns(text, inColumns);
}

void PKLConsoleProgressWindow::draw() {
  if (!m_Shown || !m_IsTerminal) return;
  winsize size{};
  int columns = ioctl(m_Fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
  // Carriage return and erase-line: the line is redrawn where it stands.
  WriteAll(m_Fd, "\r\033[K" + line(columns - 1));
}

}  // namespace veltomark_pkl
