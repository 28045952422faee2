// The kept payloads of one bundle, for the commands that take a bundle away. Main thread.
#pragma once

#include <ostream>
#include <string>

namespace veltomark_pkl {

// Removes the kept payloads made from the bundle at inBundlePath (its real path), except
// those in use, and says on outText what it removed or kept ("kept payloads removed: N",
// "in use, kept: KEY"); nothing when there are none or no cache folder.
void PKLPackClearBundleCache(const std::string& inBundlePath, std::ostream& outText);

}  // namespace veltomark_pkl
