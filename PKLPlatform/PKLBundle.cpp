/*
 * Builds bundle objects from a folder or from an executable's path and answers lookups from two
 * string tables. The factories work out the bundle and resource folders and hand them to the
 * private constructor, which reads Info.plist at once. The localised table waits for the first
 * lookup. A missing file only leaves its table empty, so lookups then give nothing or the key
 * itself.
 */
#include "PKLPlatform/PKLBundle.h"

#include <sys/stat.h>

#include "PKLPlatform/PKLLanguage.h"
#include "PKLPlatform/PKLPath.h"
#include "PKLPlatform/PKLPropertyList.h"

namespace veltomark_pkl {

namespace {

bool IsExecutableFile(const std::string& inPath) {
  struct stat st;
  // The regular-file test is needed because folders carry execute permission too.
  return stat(inPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && PKLIsExecutable(inPath);
}

// An executable name from Info.plist must stay inside the bundle.
bool IsPlainFileName(const std::string& inName) {
  return !inName.empty() && inName != "." && inName != ".." &&
         inName.find('/') == std::string::npos;
}

}  // namespace

PKLBundle::PKLBundle(std::string inPath, std::string inResourcePath)
    : m_Path(std::move(inPath)), m_ResourcePath(std::move(inResourcePath)) {
  // The first Info.plist that exists decides. If it cannot be read as a property list, the loop
  // still stops and m_Info stays empty.
  for (const char* place : {"Contents/Info.plist", "Info.plist"}) {
    std::string plist = PKLPathByAppendingComponent(m_Path, place);
    if (!PKLFileExists(plist)) continue;
    if (auto entries = PKLReadPropertyListStrings(plist)) m_Info = std::move(*entries);
    break;
  }
}

const PKLBundle& PKLBundle::mainBundle() {
  static const std::unique_ptr<PKLBundle> bundle = [] {
    std::optional<std::string> exe = PKLRealPath("/proc/self/exe");
    return bundleForExecutable(exe ? *exe : std::string("."));
  }();
  return *bundle;
}

// For /opt/Name.app/Contents/MacOS/tool the bundle is /opt/Name.app, with its resources in
// /opt/Name.app/Contents/Resources. For /usr/bin/tool the folder names do not match, so /usr/bin
// serves as both.
std::unique_ptr<PKLBundle> PKLBundle::bundleForExecutable(const std::string& inExecutablePath) {
  std::string folder = PKLPathDeletingLastComponent(inExecutablePath);
  std::string contents = PKLPathDeletingLastComponent(folder);
  if (PKLPathLastComponent(folder) == "MacOS" && PKLPathLastComponent(contents) == "Contents") {
    std::string bundle = PKLPathDeletingLastComponent(contents);
    return std::unique_ptr<PKLBundle>(
        new PKLBundle(bundle, PKLPathByAppendingComponent(contents, "Resources")));
  }
  return std::unique_ptr<PKLBundle>(new PKLBundle(folder, folder));
}

std::unique_ptr<PKLBundle> PKLBundle::bundleWithPath(const std::string& inPath) {
  if (!PKLIsDirectory(inPath)) return nullptr;
  return std::unique_ptr<PKLBundle>(
      new PKLBundle(inPath, PKLPathByAppendingComponent(inPath, "Contents/Resources")));
}

std::optional<std::string> PKLBundle::objectForInfoDictionaryKey(const std::string& inKey) const {
  auto found = m_Info.find(inKey);
  if (found == m_Info.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> PKLBundle::bundleIdentifier() const {
  return objectForInfoDictionaryKey("CFBundleIdentifier");
}

std::optional<std::string> PKLBundle::executablePath() const {
  std::vector<std::string> names;
  std::optional<std::string> declared = objectForInfoDictionaryKey("CFBundleExecutable");
  // A declared name such as ../tool is passed over without a report, and the search goes on with
  // the bundle folder's own name.
  if (declared && IsPlainFileName(*declared)) names.push_back(*declared);
  std::string own = PKLPathLastComponentDeletingExtension(m_Path);
  if (IsPlainFileName(own)) names.push_back(own);
  for (const char* folder : {"Contents/MacOS", ""}) {
    for (const std::string& name : names) {
      std::string candidate =
          PKLPathByAppendingComponent(PKLPathByAppendingComponent(m_Path, folder), name);
      if (IsExecutableFile(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

std::string PKLBundle::localizedStringForKey(const std::string& inKey) const {
  // The flag is set even when no language has a table, so the search is not repeated. The first
  // table that can be read is used alone: a key it lacks is not looked up in the next language but
  // comes back as it is.
  std::call_once(m_StringsLoaded, [this] {
    for (const std::string& language : PKLPreferredLanguages()) {
      std::string table = PKLPathByAppendingComponent(
          PKLPathByAppendingComponent(m_ResourcePath, language + ".lproj"), "Localizable.strings");
      if (auto strings = PKLStringsTable::readFile(table)) {
        m_Strings = std::move(*strings);
        return;
      }
    }
  });
  return m_Strings.lookup(inKey).value_or(inKey);
}

}  // namespace veltomark_pkl
