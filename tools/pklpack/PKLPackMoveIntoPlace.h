// Moving a finished bundle (a folder or one file) from its stage to its final place,
// so that a failed command leaves nothing there. Main thread.
#pragma once

#include <string>

#include "tools/pklpack/PKLPackScratchFolder.h"

namespace veltomark_pkl {

// Moves inBuilt to inBundle. Without inReplace a bundle already there is an error. With
// it, the bundle already there is swapped out in one step where the file system
// allows it, else renamed away first and restored when the new one cannot take its
// place; either way it ends in inStage and goes with it.
bool PKLPackMoveIntoPlace(const std::string& inBuilt, const std::string& inBundle, bool inReplace,
                          const PKLPackScratchFolder& inStage, std::string& outError);

}  // namespace veltomark_pkl
