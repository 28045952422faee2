// A bundle opened from a path: the one model of a bundle that the launcher, pklpack
// and the tests read (PKLBundleLayout has its names). It answers the Info.plist keys,
// the localised texts, the executable and each resource, the last as an open file
// with an offset and a length. A bundle has two physical forms: a folder, and one file
// (the launcher followed by a tar of Contents and a trailer, PKLOneFileTrailer.h),
// whose every answer comes from byte ranges of the file, found by an index of its
// tar read once. A bundle reads its Info.plist once, when made, and its localisation
// table on first use. Objects are made and used on the main thread; a made object may then be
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
#include "PKLPlatform/Bundle/PKLOneFileIndex.h"
#include "PKLPlatform/Bundle/PKLPropertyList.h"
#include "PKLPlatform/Bundle/PKLStringsTable.h"

namespace veltomark_pkl {

struct PKLRecordedDigest;

// One of a bundle's two archives as every reader of it takes it: the launcher, and
// pklpack's info, list, extract and verify.
struct PKLBundleArchive {
  PKLBundleResource resource;
  std::string label;       // the container's path, for messages
  const char* topFolder;   // the one folder it may hold: "Info" or "Data"
  std::string listedPath;  // its path in the digest list, relative to the bundle folder
};

class PKLBundle {
 public:
  // The launcher's own bundle, from the real path of the running executable (made on
  // first use), as bundleForExecutable finds it.
  static const PKLBundle& mainBundle();
  // Whether this is mainBundle: the bundle whose launcher is the program running, so
  // that its launcher's bytes are already in use when the bundle is checked.
  bool isMainBundle() const { return m_Main; }

  // A bundle for a folder, or for a file that ends in a one-file trailer; null for any
  // other file or nothing at the path. A file whose trailer or tar is damaged is a
  // one-file bundle with nothing in it (infoFailure says why).
  static std::unique_ptr<PKLBundle> bundleWithPath(const std::string& inPath);

  // The bundle that holds the executable at inExecutablePath (a real path): B when it
  // lies in B/Contents/MacOS/; its own folder B when B holds Contents/Info.plist (the
  // opener at the top of a bundle, copied where links do not survive: a zip made
  // without keeping links, a FAT or exFAT stick); otherwise its own folder as a flat
  // bundle, which is then also the resource folder.
  // An executable that ends in a one-file trailer is its own bundle, and so is one with
  // bytes past its ELF image whose trailer is damaged (a bundle with nothing in it).
  static std::unique_ptr<PKLBundle> bundleForExecutable(const std::string& inExecutablePath);

  // Whether this is the one-file form.
  bool isOneFile() const { return m_OneFile != nullptr; }

  // The one-file form's trailer and tar members; null for a folder, and for a file whose
  // trailer or tar is damaged (infoFailure says why).
  const PKLOneFileIndex* oneFileIndex() const;
  // Opens inLength bytes of the one file from inOffset, for ranges no member holds (the
  // launcher's bytes before the tar). The failure (no context) for a folder (ENOTSUP)
  // or when the file cannot be opened again.
  CResult<PKLBundleFileRange> openOneFileBytes(std::uint64_t inOffset,
                                               std::uint64_t inLength) const;

  const std::string& bundlePath() const { return m_Path; }
  // B/Contents/Resources, or the bundle folder itself for a flat bundle (for the
  // one-file form, a name for messages only).
  const std::string& resourcePath() const { return m_ResourcePath; }

  // Info.plist as read: Contents/Info.plist, else Info.plist directly in the folder.
  enum class InfoState { read, absent, unreadable };
  InfoState infoState() const { return m_InfoState; }
  // Why Info.plist is absent or could not be read (context: the path that failed);
  // not set when it was read.
  const CFailure& infoFailure() const { return m_InfoFailure; }
  const PKLPropertyList& infoDictionary() const { return m_Info; }
  // The exact bytes infoDictionary was parsed from, when they are Contents/Info.plist
  // (the file a signature covers); nothing for a flat bundle's or an unread one.
  const std::optional<std::string>& infoPlistText() const { return m_InfoText; }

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
  // something at that place; nothing otherwise. In the one-file form, a path of an
  // anonymous memory file holding the icon's bytes (made on first use, main thread).
  std::optional<std::string> iconPath() const;
  // CFBundleIconFile when it is one plain file name, and the sizes made from the icon
  // that the bundle has (AppIcon-<N>x<N>.png beside it: the size and the file's name);
  // both to be opened with openResourceFile.
  std::optional<std::string> iconFileName() const;
  std::vector<std::pair<int, std::string>> iconSizeFiles() const;

  // How long the progress window stays with its bar at 100: PKLProgressPause when it
  // reads as progressPauseTenths allows, else one second.
  std::chrono::milliseconds progressPause() const;
  // A pause's text ("0" to "5", at most one decimal: "0.5") in tenths of a second;
  // nothing for any other text.
  static std::optional<int> progressPauseTenths(const std::string& inText);

  // The first of Contents/MacOS/<CFBundleExecutable>, Contents/MacOS/<name without
  // extension>, <CFBundleExecutable>, <name without extension> that is a file the
  // user may execute; nothing otherwise. A CFBundleExecutable that is not one plain
  // file name is not used. A one-file bundle is its own executable.
  std::optional<std::string> executablePath() const;

  // Where a resource lies in the folder form; in the one-file form, the same path
  // below the file's, a name for messages.
  std::string pathForResource(PKLBundleResource inResource) const;
  // The archive inResource; both, the information archive first.
  PKLBundleArchive archive(PKLBundleResource inResource) const;
  std::vector<PKLBundleArchive> archives() const;
  // What Info.plist's digest list records for the archive.
  PKLRecordedDigest recordedDigest(PKLBundleResource inResource) const;
  // Opens a resource for reading; the failure (context: its path; ENOENT when the
  // bundle has none) when it cannot be opened or is not a regular file.
  CResult<PKLBundleFileRange> openResource(PKLBundleResource inResource) const;
  // Opens the regular file inName (a path made of the layout's names) below the resource
  // folder, in either form; a link at its end is not followed. The failure as for
  // openResource.
  CResult<PKLBundleFileRange> openResourceFile(const std::string& inName) const;
  // The strings table at inName below the resource folder, in either form.
  std::optional<PKLStringsTable> resourceTable(const std::string& inName) const;
  // A one-file member's whole text, at most PKLBundleLayout::kTextFileLimit bytes; the
  // failure (context: its path) when it is missing (ENOENT), larger (EFBIG) or unread.
  CResult<std::string> memberText(const std::string& inName) const;
  // Opens the window module (Contents/PlugIns/pklgtk.so) the same way.
  CResult<PKLBundleFileRange> openWindowModule() const;

  // The text for inKey from Resources/<language>.lproj/Localizable.strings (the
  // first language of PKLPreferredLanguages that has a readable table); inKey itself
  // when missing. Main thread, as for localizedInfoDictionaryValue and
  // localizedBundleName.
  std::string localizedStringForKey(const std::string& inKey) const;

 private:
  struct OneFile;

  PKLBundle(std::string inPath, std::string inResourcePath);
  PKLBundle(std::string inPath, std::shared_ptr<OneFile> inOneFile);
  // The one-file bundle inPath; with inExecutable, also a launcher whose trailer is
  // damaged (bytes past its ELF image), as a bundle with nothing in it.
  static std::unique_ptr<PKLBundle> bundleInFile(const std::string& inPath, bool inExecutable);
  CResult<PKLBundleFileRange> openMember(const std::string& inName) const;

  std::string m_Path;
  std::string m_ResourcePath;
  InfoState m_InfoState = InfoState::absent;
  CFailure m_InfoFailure;
  PKLPropertyList m_Info;
  std::optional<std::string> m_InfoText;
  mutable std::once_flag m_StringsLoaded;
  mutable PKLStringsTable m_Strings;
  mutable std::once_flag m_InfoStringsLoaded;
  mutable PKLStringsTable m_InfoStrings;
  std::shared_ptr<OneFile> m_OneFile;
  bool m_Main = false;
};

}  // namespace veltomark_pkl
