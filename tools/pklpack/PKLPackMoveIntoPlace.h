// Moving a finished bundle (a folder or one file) from its stage to its final place,
// so that a failed command leaves nothing there. Main thread.
#pragma once

#include <optional>
#include <string>

#include "PKLStandard/Common/CFailure.h"
#include "tools/pklpack/PKLPackScratchFolder.h"

namespace veltomark_pkl {

// Moves inBuilt to inBundle. Without inReplace a bundle already there is an error. With
// it, the bundle already there is swapped out in one step where the file system
// allows it, else renamed away first and restored when the new one cannot take its
// place; either way it ends in inStage and goes with it. The failure when the move cannot
// be made (errno, context: what could not be moved where), or a bundle is there without
// inReplace (badInput).
std::optional<CFailure> PKLPackMoveIntoPlace(const std::string& inBuilt,
                                             const std::string& inBundle, bool inReplace,
                                             const PKLPackScratchFolder& inStage);

}  // namespace veltomark_pkl
