// The files pklpack writes from another file: the copies of the launcher, the window
// module and a startup description, and the encoded archives it stores in a bundle.
// Each is a new file, made with O_EXCL | O_NOFOLLOW so that nothing already at the
// path (a planted link above all) is written through, and removed again when it
// cannot be written whole. The failure names the file and what could not be done
// ("cannot create D", "cannot write D", or the source that cannot be opened).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "PKLStandard/Common/CFailure.h"

namespace veltomark_pkl {

// A copy of inSource's bytes (cloned where the file system can) with mode inMode.
std::optional<CFailure> PKLPackCopyFile(const std::string& inSource,
                                        const std::string& inDestination, mode_t inMode);

// The container encoding of the plain file inSource, mode 0644 less the umask.
std::optional<CFailure> PKLPackEncodeContainer(const std::string& inSource,
                                               const std::string& inContainer);

}  // namespace veltomark_pkl
