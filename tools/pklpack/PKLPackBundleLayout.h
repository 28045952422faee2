// The places inside a bundle that pklpack writes and reads:
//   Name.app/Name -> Contents/MacOS/Name
//   Name.app/Contents/{Info.plist, MacOS/Name, PlugIns/pklgtk.so,
//                      Resources/{Info.datx, Data.datx, <lang>.lproj/Localizable.strings}}
#pragma once

#include <string>

namespace veltomark_pkl {

// Each method joins strings onto root and touches no disk, so a path comes back whether or not
// anything is there. The root "Name.app" gives "Name.app/Contents/Resources/Info.datx" from
// infoArchive().
struct PKLPackBundleLayout {
  explicit PKLPackBundleLayout(const std::string& inRoot) : root(inRoot) {}

  // Kept as given, so a relative root yields relative paths. The paths are built anew on each call
  // and follow a changed root.
  std::string root;
  std::string contents() const { return root + "/Contents"; }
  std::string infoPlist() const { return contents() + "/Info.plist"; }
  std::string macOS() const { return contents() + "/MacOS"; }
  std::string plugIns() const { return contents() + "/PlugIns"; }
  std::string resources() const { return contents() + "/Resources"; }
  std::string infoArchive() const { return resources() + "/Info.datx"; }
  std::string dataArchive() const { return resources() + "/Data.datx"; }

  // A bare file name, not a path: it has to be joined to plugIns().
  static constexpr const char* kWindowModuleName = "pklgtk.so";
  static constexpr const char* kStringsFileName = "Localizable.strings";
  static constexpr const char* kIdentifierKey = "CFBundleIdentifier";
  static constexpr const char* kExecutableKey = "CFBundleExecutable";
  static constexpr const char* kNameKey = "CFBundleName";
};

}  // namespace veltomark_pkl
