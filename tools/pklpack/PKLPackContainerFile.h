// pklpack's own container files: the encoded archives it stores in a bundle (it reads
// them in place, never decoding them to a file). Each is a new file, made with O_EXCL | O_NOFOLLOW
// so that nothing already at the path (a planted link above all) is written through, and removed
// again when it cannot be written whole.
#pragma once

#include <string>

namespace veltomark_pkl {

// Encodes the plain file inSource into the new file inContainer (mode 0644 less the
// umask). False, with a message that says why, on failure.
bool PKLPackEncodeContainer(const std::string& inSource, const std::string& inContainer,
                            std::string& outError);

}  // namespace veltomark_pkl
