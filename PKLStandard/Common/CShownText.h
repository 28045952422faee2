// How a text recorded in a bundle (an archive's entry name, an Info.plist value) is
// shown to a user, on a terminal, in a file or in a window, so that no such text can
// fake a line or send control sequences to a terminal: pklpack list and info, and the
// launcher's lines and alerts. Any thread.
#pragma once

#include <string>

namespace veltomark_pkl {

// On a terminal (inTerminal), as `ls -b` shows names: a backslash as "\\", control
// characters as "\n", "\t", "\r", "\a", "\b", "\f", "\v" or "\ooo" (three octal
// digits), and so are DEL, the C1 controls and every byte that is not part of valid
// UTF-8; everything else as it is.
// Elsewhere, a name that holds any such character or byte, or that begins with a
// double quote, is shown in double quotes with the same escapes and "\"" for a double
// quote; every other name as it is. A line's name begins with a double quote exactly
// when it is quoted.
std::string CShownText(const std::string& inName, bool inTerminal);

}  // namespace veltomark_pkl
