// Opening the bundle a pklpack command is given, in either physical form, through the
// bundle model the launcher reads: a folder, or one file ending in the one-file
// trailer. Main thread.
#pragma once

#include <memory>
#include <string>

#include "PKLPlatform/Bundle/PKLBundle.h"

namespace veltomark_pkl {

// The bundle at inPath; null, with a message, when there is none (no Info.plist, a
// damaged one-file trailer or tar) or, with inNeedsInfo, when its Info.plist cannot be
// read.
std::unique_ptr<PKLBundle> PKLPackOpenBundle(const std::string& inPath, bool inNeedsInfo,
                                             std::string& outError);
// The same with an Info.plist that must be read.
std::unique_ptr<PKLBundle> PKLPackOpenBundle(const std::string& inPath, std::string& outError);

// Whether a resource's container is there to read: false with an empty outError when
// the bundle has none, false with the reason when it cannot be opened.
bool PKLPackOpenResource(const PKLBundle& inBundle, PKLBundleResource inResource,
                         PKLBundleFileRange& outRange, std::string& outError);

}  // namespace veltomark_pkl
