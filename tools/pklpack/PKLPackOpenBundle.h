// Opening the bundle a pklpack command is given, as the launcher reads it. Main thread.
#pragma once

#include <memory>
#include <string>

#include "PKLPlatform/Bundle/PKLBundle.h"

namespace veltomark_pkl {

// The bundle at inPath; null, with a message, when there is none or its Info.plist is
// missing or unreadable.
std::unique_ptr<PKLBundle> PKLPackOpenBundle(const std::string& inPath, std::string& outError);

}  // namespace veltomark_pkl
