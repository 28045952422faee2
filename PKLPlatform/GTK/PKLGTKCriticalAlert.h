// The critical alert on GTK 3: an error-style message dialog, centred on the screen,
// with one button. Main thread only.
#pragma once

#include <string>

namespace veltomark_pkl {

// Shows the alert and returns when the user dismisses it: the button (click, Enter or
// Space), Escape, or the window manager's close. The texts are shown as plain text.
void RunGTKCriticalAlert(const std::string& inMessage, const std::string& inButton,
                         const std::string& inInformativeText);

}  // namespace veltomark_pkl
