// A bundle opened from a path: the one model of a bundle that the launcher, pklpack
// and the tests read (PKLBundleLayout has its names). It answers the Info.plist keys,
// the localised texts, the executable and each resource, the last as an open file
// with an offset and a length so that a bundle of another physical form can answer it
// too. A bundle reads its Info.plist once, when made, and its localisation table on
// first use. Objects are made and used on the main thread; a made object may then be
// read from any thread except for localizedStringForKey.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PKLPlatform/Bundle/PKLBundleFile.h"
#include "PKLPlatform/Bundle/PKLBundleLayout.h"
#include "PKLPlatform/Bundle/PKLPropertyList.h"
#include "PKLPlatform/Bundle/PKLStringsTable.h"

namespace veltomark_pkl {

class PKLBundle {
 public:
  // The launcher's own bundle, from the real path of the running executable (made on
  // first use), as bundleForExecutable finds it.
  static const PKLBundle& mainBundle();

  // A bundle for a folder; null for a plain file or nothing at the path.
  static std::unique_ptr<PKLBundle> bundleWithPath(const std::string& inPath);

  // The bundle that holds the executable at inExecutablePath (a real path): B when it
  // lies in B/Contents/MacOS/; its own folder B when B holds Contents/Info.plist (the
  // opener at the top of a bundle, copied where links do not survive: a zip made
  // without keeping links, a FAT or exFAT stick); otherwise its own folder as a flat
  // bundle, which is then also the resource folder.
  static std::unique_ptr<PKLBundle> bundleForExecutable(const std::string& inExecutablePath);

  const std::string& bundlePath() const { return m_Path; }
  // B/Contents/Resources, or the bundle folder itself for a flat bundle.
  const std::string& resourcePath() const { return m_ResourcePath; }

  // Info.plist as read: Contents/Info.plist, else Info.plist directly in the folder.
  enum class InfoState { read, absent, unreadable };
  InfoState infoState() const { return m_InfoState; }
  // Why Info.plist is absent or could not be read ("path: why").
  const std::string& infoReason() const { return m_InfoReason; }
  const PKLPropertyList& infoDictionary() const { return m_Info; }

  // A string value of Info.plist, or nothing.
  std::optional<std::string> objectForInfoDictionaryKey(const std::string& inKey) const;
  // A list of strings, or a boolean, of Info.plist; nothing for a value of another kind.
  std::optional<std::vector<std::string>> arrayForInfoDictionaryKey(const std::string& inKey) const;
  std::optional<bool> boolForInfoDictionaryKey(const std::string& inKey) const;
  // inKey's text in the table InfoPlist.strings of the first preferred language that
  // has a readable one, else Info.plist's string value, else nothing.
  std::optional<std::string> localizedInfoDictionaryValue(const std::string& inKey) const;
  // Every language's InfoPlist.strings that reads, by the .lproj folder's name.
  std::map<std::string, PKLStringsTable> infoPlistTables() const;
  // CFBundleIdentifier; nothing when absent.
  std::optional<std::string> bundleIdentifier() const;
  // CFBundleName, else the folder's name without its extension.
  std::string bundleName() const;
  // The same, as the user's language gives it (InfoPlist.strings).
  std::string localizedBundleName() const;
  // The resource CFBundleIconFile names, when it is one plain file name and there is
  // something at that place; nothing otherwise.
  std::optional<std::string> iconPath() const;
  // The icon's sizes made from it (AppIcon-<N>x<N>.png beside it), those that are there.
  std::vector<std::pair<int, std::string>> iconSizePaths() const;

  // How long the progress window stays with its bar at 100: PKLProgressPause when it
  // reads as progressPauseTenths allows, else one second.
  std::chrono::milliseconds progressPause() const;
  // A pause's text ("0" to "5", at most one decimal: "0.5") in tenths of a second;
  // nothing for any other text.
  static std::optional<int> progressPauseTenths(const std::string& inText);

  // The first of Contents/MacOS/<CFBundleExecutable>, Contents/MacOS/<name without
  // extension>, <CFBundleExecutable>, <name without extension> that is a file the
  // user may execute; nothing otherwise. A CFBundleExecutable that is not one plain
  // file name is not used.
  std::optional<std::string> executablePath() const;

  // Where a resource lies in the folder form.
  std::string pathForResource(PKLBundleResource inResource) const;
  // Opens a resource for reading. False, with outReason and errno (ENOENT when the
  // bundle has none), when it cannot be opened or is not a regular file.
  bool openResource(PKLBundleResource inResource, PKLBundleFileRange& outRange,
                    std::string& outReason) const;

  // The text for inKey from Resources/<language>.lproj/Localizable.strings (the
  // first language of PKLPreferredLanguages that has a readable table); inKey itself
  // when missing. Main thread, as for localizedInfoDictionaryValue and
  // localizedBundleName.
  std::string localizedStringForKey(const std::string& inKey) const;

 private:
  PKLBundle(std::string inPath, std::string inResourcePath);

  std::string m_Path;
  std::string m_ResourcePath;
  InfoState m_InfoState = InfoState::absent;
  std::string m_InfoReason;
  PKLPropertyList m_Info;
  mutable std::once_flag m_StringsLoaded;
  mutable PKLStringsTable m_Strings;
  mutable std::once_flag m_InfoStringsLoaded;
  mutable PKLStringsTable m_InfoStrings;
};

}  // namespace veltomark_pkl
