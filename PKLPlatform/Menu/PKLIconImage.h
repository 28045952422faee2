// What kind of image an icon file is, read from its own bytes: a PNG (its signature and
// header, at most 4096 pixels a side) or an SVG (an XML document whose root element is
// svg). pklpack create checks --icon with it, and a menu entry installs a bundle's icon
// by it. Main thread (XML layer).
#pragma once

#include <string>

#include "PKLPlatform/Bundle/PKLBundleFile.h"
#include "PKLStandard/Common/CResult.h"

namespace veltomark_pkl {

struct PKLIconImage {
  enum class Kind { png, svg };
  Kind kind = Kind::png;
  int width = 0;  // a PNG's, from its header; 0 for an SVG
  int height = 0;
};

// The regular file at inPath; a link at its end is followed only when inFollowLink. The
// failure names inPath (the system's errno, or error 0 for a file that is no such image).
CResult<PKLIconImage> PKLReadIconImage(const std::string& inPath, bool inFollowLink);
// The same for a file's bytes as a bundle gives them; inShown names it in the failure.
CResult<PKLIconImage> PKLReadIconImage(const PKLBundleFileRange& inFile,
                                       const std::string& inShown);

}  // namespace veltomark_pkl
