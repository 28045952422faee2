// The folder form of a bundle, the one place its names live; the launcher reads it,
// the packager writes it:
//   Name.app/Name                  the opener: a link to Contents/MacOS/<executable>,
//                                  or a copy of the launcher where links do not survive
//   Name.app/Contents/Info.plist, and Info.plist.sig in a signed bundle
//   Name.app/Contents/MacOS/<executable>
//   Name.app/Contents/PlugIns/pklgtk.so
//   Name.app/Contents/Resources/{Info.datx, Data.datx, <language>.lproj/Localizable.strings,
//                                <language>.lproj/InfoPlist.strings, AppIcon.png or .svg,
//                                AppIcon-48x48.png, AppIcon-128x128.png, AppIcon-256x256.png}
// A flat bundle has its executable and Info.plist directly inside the folder, which is
// then its resource folder too. Plain values, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "PKLStandard/Linux/io/CPath.h"

namespace veltomark_pkl {

// A resource of a bundle that the launcher reads. A later resource is one more value
// here and one more name in PKLBundleLayout::resourceName and topFolder.
enum class PKLBundleResource { informationArchive, payloadArchive };

class PKLBundleLayout {
 public:
  explicit PKLBundleLayout(std::string inRoot) : m_Root(std::move(inRoot)) {}

  static constexpr const char* kContents = "Contents";
  static constexpr const char* kMacOS = "MacOS";
  static constexpr const char* kPlugIns = "PlugIns";
  static constexpr const char* kResources = "Resources";
  static constexpr const char* kInfoPlist = "Info.plist";
  static constexpr const char* kStringsFileName = "Localizable.strings";
  // Per language, texts that replace Info.plist's (CFBundleName, PKLComment).
  static constexpr const char* kInfoPlistStringsFileName = "InfoPlist.strings";
  static constexpr const char* kLanguageFolderExtension = ".lproj";
  static constexpr const char* kWindowModuleName = "pklgtk.so";
  static constexpr const char* kBundleExtension = "app";

  // The Info.plist keys a bundle may carry.
  static constexpr const char* kIdentifierKey = "CFBundleIdentifier";
  static constexpr const char* kExecutableKey = "CFBundleExecutable";
  static constexpr const char* kNameKey = "CFBundleName";
  static constexpr const char* kIconFileKey = "CFBundleIconFile";
  // Our own: the digest of every other file of the bundle (PKLBundleDigests.h), and the
  // public key line of the signer, whose signature of Info.plist lies beside it.
  static constexpr const char* kFileDigestsKey = "PKLFileDigests";
  static constexpr const char* kSignerKey = "PKLSigner";
  static constexpr const char* kSignatureFileName = "Info.plist.sig";
  static constexpr const char* kShortVersionKey = "CFBundleShortVersionString";
  static constexpr const char* kCommentKey = "PKLComment";
  static constexpr const char* kCategoriesKey = "PKLCategories";  // array of strings
  static constexpr const char* kMimeTypesKey = "PKLMimeTypes";    // array of strings
  static constexpr const char* kTerminalKey = "PKLTerminal";      // boolean
  // The window class of the payload's program, for the menu entry's StartupWMClass.
  static constexpr const char* kWindowClassKey = "PKLWindowClass";
  // Seconds the progress window stays with its bar at 100: "0" to "5" in tenths ("0.5").
  static constexpr const char* kProgressPauseKey = "PKLProgressPause";

  // The icon as given is Resources/AppIcon.png or AppIcon.svg (CFBundleIconFile names
  // it); the sizes made from a larger PNG lie beside it as AppIcon-<N>x<N>.png.
  static constexpr const char* kIconBaseName = "AppIcon";
  static constexpr int kIconSizes[] = {48, 128, 256};
  static std::string iconSizeName(const std::string& inIconFile, int inSize) {
    const std::string size = std::to_string(inSize);
    return nameWithoutExtension(inIconFile) + "-" + size + "x" + size + ".png";
  }
  // What the payload needs of the machine that opens the bundle, recorded by pklpack
  // create (PKLBundleRequirements reads and writes them).
  static constexpr const char* kPayloadBytesKey = "PKLPayloadBytes";
  static constexpr const char* kPayloadEntriesKey = "PKLPayloadEntries";
  static constexpr const char* kArchitectureKey = "PKLArchitecture";
  static constexpr const char* kGlibcVersionKey = "PKLGlibcVersion";
  // Our own: <true/> when the unpacked payload is kept for the next launch.
  static constexpr const char* kKeepUnpackedKey = "PKLKeepUnpacked";
  // Our own, in signed bundles: the address of the folder the releases are published in
  // (pklpack publish fills it), and this release's number, a decimal the update compares.
  static constexpr const char* kUpdateURLKey = "PKLUpdateURL";
  static constexpr const char* kUpdateReleaseKey = "PKLUpdateRelease";
  // Our own: <true/> when a program that fails soon after it started is shown in an alert
  // with the last lines of its error stream.
  static constexpr const char* kFailureAlertKey = "PKLFailureAlert";
  // Our own: <true/> when the launcher offers, once, to add the bundle to the
  // applications menu on its first launch with a display.
  static constexpr const char* kOfferMenuEntryKey = "PKLOfferMenuEntry";

  // The most a bundle's Info.plist or string table may hold; anything larger is refused
  // unread.
  static constexpr std::uint64_t kTextFileLimit = 4 << 20;

  const std::string& root() const { return m_Root; }
  std::string contents() const { return PKLPathByAppendingComponent(m_Root, kContents); }
  std::string infoPlist() const { return PKLPathByAppendingComponent(contents(), kInfoPlist); }
  std::string flatInfoPlist() const { return PKLPathByAppendingComponent(m_Root, kInfoPlist); }
  std::string signature() const {
    return PKLPathByAppendingComponent(contents(), kSignatureFileName);
  }
  std::string macOS() const { return PKLPathByAppendingComponent(contents(), kMacOS); }
  std::string plugIns() const { return PKLPathByAppendingComponent(contents(), kPlugIns); }
  std::string windowModule() const {
    return PKLPathByAppendingComponent(plugIns(), kWindowModuleName);
  }
  std::string resources() const { return PKLPathByAppendingComponent(contents(), kResources); }
  std::string resource(PKLBundleResource inResource) const {
    return PKLPathByAppendingComponent(resources(), resourceName(inResource));
  }
  // Contents/MacOS/<executable>, and the opener Name.app/<name> that starts it.
  std::string executable(const std::string& inName) const {
    return PKLPathByAppendingComponent(macOS(), inName);
  }
  std::string opener(const std::string& inName) const {
    return PKLPathByAppendingComponent(m_Root, inName);
  }
  // What the opener links to, relative to the bundle folder.
  static std::string openerTarget(const std::string& inExecutable) {
    return std::string(kContents) + "/" + kMacOS + "/" + inExecutable;
  }

  // The one folder an archive may hold once unpacked.
  static const char* topFolder(PKLBundleResource inResource) {
    return inResource == PKLBundleResource::informationArchive ? "Info" : "Data";
  }

  static const char* resourceName(PKLBundleResource inResource) {
    switch (inResource) {
      case PKLBundleResource::informationArchive:
        return "Info.datx";
      case PKLBundleResource::payloadArchive:
        return "Data.datx";
    }
    return "";
  }
  // <language>.lproj, and the table inside it, below a resource folder.
  static std::string languageFolder(const std::string& inResources, const std::string& inLanguage) {
    return PKLPathByAppendingComponent(inResources, inLanguage + kLanguageFolderExtension);
  }
  static std::string stringsTable(const std::string& inResources, const std::string& inLanguage) {
    return PKLPathByAppendingComponent(languageFolder(inResources, inLanguage), kStringsFileName);
  }
  static std::string infoPlistStrings(const std::string& inResources,
                                      const std::string& inLanguage) {
    return PKLPathByAppendingComponent(languageFolder(inResources, inLanguage),
                                       kInfoPlistStringsFileName);
  }

  // A bundle folder's own name without its extension ("Tool.app" gives "Tool").
  static std::string nameWithoutExtension(const std::string& inFolderName) {
    std::string::size_type dot = inFolderName.rfind('.');
    return dot == std::string::npos ? inFolderName : inFolderName.substr(0, dot);
  }
  // Whether a name from Info.plist is one plain file name, which stays inside the folder.
  static bool isPlainFileName(const std::string& inName) {
    return !inName.empty() && inName != "." && inName != ".." &&
           inName.find('/') == std::string::npos;
  }

 private:
  std::string m_Root;
};

}  // namespace veltomark_pkl
