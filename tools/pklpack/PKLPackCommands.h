// The four commands of pklpack. Each returns false with a one-line message on
// failure and writes nothing but its own output; a failed create or extract leaves
// nothing behind. Main thread only.
#pragma once

#include <ostream>
#include <string>

#include "tools/pklpack/PKLPackCommandLine.h"

namespace veltomark_pkl {

// Builds the bundle beside its final place and renames it there at the end. An
// existing bundle is replaced only with --force.
bool PKLPackCreate(const PKLPackCreateOptions& inOptions, std::string& outError);

// "identifier: ...", "name: ...", "Exec: ...", "Param: ..." (a key with an empty
// value stands alone).
bool PKLPackInfo(const std::string& inBundle, std::ostream& outText, std::string& outError);

// One line per archive entry, Info.datx first, then Data.datx; a symbolic link shows
// " -> target", a hard link " link to path".
bool PKLPackList(const std::string& inBundle, std::ostream& outText, std::string& outError);

// Unpacks both archives into the folder (made when missing). Refuses to replace
// anything already there; nothing is run.
bool PKLPackExtract(const std::string& inBundle, const std::string& inFolder,
                    std::string& outError);

}  // namespace veltomark_pkl
