// A bundle's icon, stored in a bundle's resources as given (PKLBundleLayout names the files), with
// the sizes of PKLBundleLayout::kIconSizes made from a PNG larger than each, by gdk-pixbuf where
// pklpack was built with it. Main thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "PKLPlatform/Menu/PKLIconImage.h"
#include "PKLStandard/Common/CFailure.h"

namespace veltomark_pkl {

// Copies the image into the new bundle's resource folder inResources as AppIcon.png or
// AppIcon.svg (outFileName, the value of CFBundleIconFile) and makes the smaller sizes
// (outMadeSizes). The failure of a copy or a write as PKLWriteNewBundleFile gives it, or
// one naming the image gdk-pixbuf could not read or scale. outNotice tells why no sizes
// were made when pklpack cannot make them.
std::optional<CFailure> PKLPackStoreIcon(const std::string& inSource, const PKLIconImage& inImage,
                                         const std::string& inResources, std::string& outFileName,
                                         std::vector<int>& outMadeSizes, std::string& outNotice);

}  // namespace veltomark_pkl
