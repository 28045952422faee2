// A bundle's icon, stored in a bundle's resources as given (PKLBundleLayout names the files), with
// the sizes of PKLBundleLayout::kIconSizes made from a PNG larger than each, by gdk-pixbuf where
// pklpack was built with it. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "PKLPlatform/Menu/PKLIconImage.h"

namespace veltomark_pkl {

// Copies the image into the new bundle's resource folder inResources as AppIcon.png or
// AppIcon.svg (outFileName, the value of CFBundleIconFile) and makes the smaller sizes
// (outMadeSizes). False, with a message, on failure. outNotice tells why no sizes were
// made when pklpack cannot make them.
bool PKLPackStoreIcon(const std::string& inSource, const PKLIconImage& inImage,
                      const std::string& inResources, std::string& outFileName,
                      std::vector<int>& outMadeSizes, std::string& outNotice,
                      std::string& outError);

}  // namespace veltomark_pkl
