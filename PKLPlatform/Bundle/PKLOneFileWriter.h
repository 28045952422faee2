// The two physical forms of a bundle turned into each other: a folder bundle written
// as one file (its launcher, an uncompressed pax tar of Contents without
// Contents/MacOS written with libarchive, the trailer of PKLOneFileTrailer.h), and a
// one-file bundle unpacked into a folder bundle, every resource byte for byte. Each
// writes only a new file or folder, never through a link, and leaves nothing at the
// destination when it fails.
#pragma once

#include <ctime>
#include <optional>
#include <string>

namespace veltomark_pkl {

// Writes the folder bundle inFolder, with the launcher inLauncher, as the new file
// inFile (mode 0755 less the umask). A member's time later than inLatestTime, when
// given, is written as that time.
bool PKLWriteOneFile(const std::string& inFolder, const std::string& inLauncher,
                     const std::string& inFile, std::optional<time_t> inLatestTime,
                     std::string& outError);

// Writes the one-file bundle inFile as the new folder bundle inFolder, whose launcher
// is Contents/MacOS/<inExecutable> with the opener inFolder/<inExecutable> beside it.
bool PKLWriteFolderBundle(const std::string& inFile, const std::string& inFolder,
                          const std::string& inExecutable, std::string& outError);

}  // namespace veltomark_pkl
