// A question on GTK 3: a question-style message dialog, centred on the screen, with a
// button for each answer. Main thread only.
#pragma once

namespace veltomark_pkl {

// Shows the question and returns the index of the button chosen (click, or Enter or Space
// on the focused one; inButtons[inDefault] has the focus first), or -1 when it was closed
// without a choice (Escape, the window manager's close). The texts are UTF-8, shown as
// plain text; an empty informative text shows none.
int RunGTKQuestion(const char* inMessage, const char* inInformativeText,
                   const char* const* inButtons, int inCount, int inDefault);

}  // namespace veltomark_pkl
