// The two physical forms of a bundle turned into each other: a folder bundle written
// as one file (its launcher, an uncompressed tar of Contents without Contents/MacOS in
// the one form PKLOneFileTar.h gives, the trailer of PKLOneFileTrailer.h), and a
// one-file bundle unpacked into a folder bundle, every resource byte for byte. Each
// writes only a new file or folder, never through a link, and leaves nothing at the
// destination when it fails.
#pragma once

#include <ctime>
#include <optional>
#include <string>

#include "PKLStandard/Common/CFailure.h"

namespace veltomark_pkl {

// Writes the folder bundle inFolder, with the launcher inLauncher, as the new file
// inFile (mode 0755 less the umask). The tar records no times or owners, so the same
// folder always gives the same bytes. The failure names the file or folder a call
// failed on, or one that has no place in the tar (no errno).
std::optional<CFailure> PKLWriteOneFile(const std::string& inFolder, const std::string& inLauncher,
                                        const std::string& inFile);

// Writes the one-file bundle inFile as the new folder bundle inFolder, whose launcher
// is Contents/MacOS/<inExecutable> with the opener inFolder/<inExecutable> beside it.
// The failure names the file or folder a call failed on, or inFile when it is damaged
// (EBADMSG).
std::optional<CFailure> PKLWriteFolderBundle(const std::string& inFile, const std::string& inFolder,
                                             const std::string& inExecutable);

}  // namespace veltomark_pkl
