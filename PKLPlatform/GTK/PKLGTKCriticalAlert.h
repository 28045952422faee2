// The critical alert on GTK 3: an error-style message dialog, centred on the screen,
// with one button. Main thread only.
#pragma once

namespace veltomark_pkl {

// Shows the alert and returns when the user dismisses it: the button (click, Enter or
// Space), Escape, or the window manager's close. The texts are UTF-8, shown as plain
// text; an empty informative text shows none.
void RunGTKCriticalAlert(const char* inMessage, const char* inButton,
                         const char* inInformativeText);

}  // namespace veltomark_pkl
