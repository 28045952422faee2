// The libraries every system a bundle runs on has, so that a payload need not carry them:
// the C library's own, the compiler runtime's, and GTK 3 with the libraries its programs
// link directly (what the window module needs of a desktop). Plain functions, any thread.
#pragma once

#include <string>

namespace veltomark_pkl {

// Whether a DT_NEEDED name (a soname, "libc.so.6") is one of them.
bool IsPKLPackSystemLibrary(const std::string& inName);

}  // namespace veltomark_pkl
