// A bundle's icon: what kind of image a file is, and storing it in a bundle's resources
// as given (PKLBundleLayout names the files), with the sizes of
// PKLBundleLayout::kIconSizes made from a PNG larger than each, by gdk-pixbuf where
// pklpack was built with it. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "PKLPlatform/Bundle/PKLBundleFile.h"

namespace veltomark_pkl {

struct PKLPackImage {
  enum class Kind { png, svg };
  Kind kind = Kind::png;
  int width = 0;  // a PNG's, from its header; 0 for an SVG
  int height = 0;
};

// What the regular file at inPath is: a PNG (its signature and header) or an SVG (an
// XML document whose root element is svg). False, with a message, for anything else
// or when it cannot be read; a link at the end of inPath is followed only when
// inFollowLink.
bool PKLPackReadImage(const std::string& inPath, bool inFollowLink, PKLPackImage& outImage,
                      std::string& outError);
// The same for a file's bytes as a bundle gives them; inShown names it in messages.
bool PKLPackReadImage(const PKLBundleFileRange& inFile, const std::string& inShown,
                      PKLPackImage& outImage, std::string& outError);

// Copies the image into the new bundle's resource folder inResources as AppIcon.png or
// AppIcon.svg (outFileName, the value of CFBundleIconFile) and makes the smaller sizes
// (outMadeSizes). False, with a message, on failure. outNotice tells why no sizes were
// made when pklpack cannot make them.
bool PKLPackStoreIcon(const std::string& inSource, const PKLPackImage& inImage,
                      const std::string& inResources, std::string& outFileName,
                      std::vector<int>& outMadeSizes, std::string& outNotice,
                      std::string& outError);

}  // namespace veltomark_pkl
