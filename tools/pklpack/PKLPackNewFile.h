// The files pklpack writes from another file: the copies of the launcher, the window
// module and a startup description, and the encoded archives it stores in a bundle.
// Each is a new file, made with O_EXCL | O_NOFOLLOW so that nothing already at the
// path (a planted link above all) is written through, and removed again when it
// cannot be written whole. False, with a message that says why, on failure.
#pragma once

#include <sys/types.h>

#include <string>

namespace veltomark_pkl {

// A copy of inSource's bytes (cloned where the file system can) with mode inMode.
bool PKLPackCopyFile(const std::string& inSource, const std::string& inDestination, mode_t inMode,
                     std::string& outError);

// The container encoding of the plain file inSource, mode 0644 less the umask.
bool PKLPackEncodeContainer(const std::string& inSource, const std::string& inContainer,
                            std::string& outError);

}  // namespace veltomark_pkl
