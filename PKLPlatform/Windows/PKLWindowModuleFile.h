// The window module of a bundle as a file the dynamic loader can open. In the folder
// form it is Contents/PlugIns/pklgtk.so itself; in the one-file form its bytes are
// copied into an anonymous memory file (memfd) or, where the system refuses an
// executable one, into a private file made new (O_EXCL | O_NOFOLLOW) in the user's
// temporary place and unlinked at once; either is then loaded through
// /proc/self/fd/N. The descriptor stays open for the life of the process. Main
// thread, before the window system is loaded.
#pragma once

#include <optional>
#include <string>

namespace veltomark_pkl {

class PKLBundle;

// The path to load; nothing, with outProblem, when the one-file bundle has no module
// or it cannot be copied.
std::optional<std::string> PKLLoadableWindowModule(const PKLBundle& inBundle,
                                                   std::string& outProblem);

}  // namespace veltomark_pkl
