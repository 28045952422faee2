// pklpack's own container files: the encoded archives it stores in a bundle and the
// decoded ones it unpacks. Each is a new file, made with O_EXCL | O_NOFOLLOW so that
// nothing already at the path (a planted link above all) is written through, and
// removed again when it cannot be written whole.
#pragma once

#include <string>

namespace veltomark_pkl {

// Encodes the plain file inSource into the new file inContainer (mode 0644 less the
// umask). False, with a message that says why, on failure.
bool PKLPackEncodeContainer(const std::string& inSource, const std::string& inContainer,
                            std::string& outError);

// Decodes the container inContainer into the new private file inPlain (mode 0600).
bool PKLPackDecodeContainer(const std::string& inContainer, const std::string& inPlain,
                            std::string& outError);

}  // namespace veltomark_pkl
