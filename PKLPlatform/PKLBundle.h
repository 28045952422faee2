// A bundle: a folder laid out as
//   Name.app/Contents/{Info.plist, MacOS/<executable>, PlugIns/, Resources/}
// or, for a flat bundle, with the executable directly inside the folder. A bundle
// object reads its Info.plist once, when made, and its localisation table on first
// use. Objects are made and used on the main thread; a made object may then be read
// from any thread except for localizedStringForKey.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "PKLPlatform/PKLStringsTable.h"

namespace veltomark_pkl {

class PKLBundle {
 public:
  // The launcher's own bundle, from the real path of the running executable: B when
  // that lies in B/Contents/MacOS/, otherwise the executable's folder (which is then
  // also the resource folder). Made on first use.
  static const PKLBundle& mainBundle();

  // A bundle for a folder; null for a plain file or nothing at the path.
  static std::unique_ptr<PKLBundle> bundleWithPath(const std::string& inPath);

  // The bundle that holds the executable at inExecutablePath (a real path).
  static std::unique_ptr<PKLBundle> bundleForExecutable(const std::string& inExecutablePath);

  const std::string& bundlePath() const { return m_Path; }
  // B/Contents/Resources, or the bundle folder itself for the executable's own folder.
  const std::string& resourcePath() const { return m_ResourcePath; }

  // A string value of Info.plist, or nothing.
  std::optional<std::string> objectForInfoDictionaryKey(const std::string& inKey) const;
  // CFBundleIdentifier; nothing when absent.
  std::optional<std::string> bundleIdentifier() const;

  // The first of Contents/MacOS/<CFBundleExecutable>, Contents/MacOS/<name without
  // extension>, <CFBundleExecutable>, <name without extension> that is a file the
  // user may execute; nothing otherwise. A CFBundleExecutable that is not one plain
  // file name is not used.
  std::optional<std::string> executablePath() const;

  // The text for inKey from Resources/<language>.lproj/Localizable.strings (the
  // first language of PKLPreferredLanguages that has a table); inKey itself when
  // missing. Main thread.
  std::string localizedStringForKey(const std::string& inKey) const;

 private:
  PKLBundle(std::string inPath, std::string inResourcePath);

  std::string m_Path;
  std::string m_ResourcePath;
  std::map<std::string, std::string> m_Info;
  mutable std::once_flag m_StringsLoaded;
  mutable PKLStringsTable m_Strings;
};

}  // namespace veltomark_pkl
