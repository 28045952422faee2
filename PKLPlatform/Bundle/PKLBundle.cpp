#include "PKLPlatform/Bundle/PKLBundle.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "PKLPlatform/Bundle/PKLLanguage.h"

namespace veltomark_pkl {

namespace {

bool IsFolder(const std::string& inPath) {
  struct stat st;
  return !inPath.empty() && stat(inPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsExecutableFile(const std::string& inPath) {
  struct stat st;
  return stat(inPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(inPath.c_str(), X_OK) == 0;
}

// The folder a path lies in, and its last component ("a/b/" gives "a" and "b").
std::pair<std::string, std::string> Split(std::string inPath) {
  while (inPath.size() > 1 && inPath.back() == '/') inPath.pop_back();
  std::string::size_type slash = inPath.rfind('/');
  if (slash == std::string::npos) return {"", inPath};
  std::string parent = inPath.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  return {parent.empty() ? "/" : parent, inPath.substr(slash + 1)};
}

}  // namespace

PKLBundle::PKLBundle(std::string inPath, std::string inResourcePath)
    : m_Path(std::move(inPath)), m_ResourcePath(std::move(inResourcePath)) {
  PKLBundleLayout layout(m_Path);
  for (const std::string& plist : {layout.infoPlist(), layout.flatInfoPlist()}) {
    struct stat st;
    if (lstat(plist.c_str(), &st) != 0) continue;
    std::optional<PKLPropertyList> info = PKLPropertyList::readFile(plist, m_InfoReason);
    m_InfoState = info ? InfoState::read : InfoState::unreadable;
    if (info) m_Info = std::move(*info);
    return;
  }
  m_InfoReason = layout.infoPlist() + ": no such file";
}

const PKLBundle& PKLBundle::mainBundle() {
  static const std::unique_ptr<PKLBundle> bundle = [] {
    std::unique_ptr<char, decltype(&std::free)> exe(realpath("/proc/self/exe", nullptr),
                                                    &std::free);
    return bundleForExecutable(exe ? std::string(exe.get()) : std::string("./"));
  }();
  return *bundle;
}

std::unique_ptr<PKLBundle> PKLBundle::bundleForExecutable(const std::string& inExecutablePath) {
  auto [folder, unused] = Split(inExecutablePath);
  auto [contents, folderName] = Split(folder);
  auto [bundle, contentsName] = Split(contents);
  if (folderName == PKLBundleLayout::kMacOS && contentsName == PKLBundleLayout::kContents)
    return std::unique_ptr<PKLBundle>(
        new PKLBundle(bundle, PKLBundleLayout::Join(contents, PKLBundleLayout::kResources)));
  PKLBundleLayout own(folder);
  struct stat st;
  if (stat(own.infoPlist().c_str(), &st) == 0)
    return std::unique_ptr<PKLBundle>(new PKLBundle(folder, own.resources()));
  return std::unique_ptr<PKLBundle>(new PKLBundle(folder, folder));
}

std::unique_ptr<PKLBundle> PKLBundle::bundleWithPath(const std::string& inPath) {
  if (!IsFolder(inPath)) return nullptr;
  return std::unique_ptr<PKLBundle>(new PKLBundle(inPath, PKLBundleLayout(inPath).resources()));
}

std::optional<std::string> PKLBundle::objectForInfoDictionaryKey(const std::string& inKey) const {
  return m_Info.stringForKey(inKey);
}

std::optional<std::vector<std::string>> PKLBundle::arrayForInfoDictionaryKey(
    const std::string& inKey) const {
  return m_Info.arrayForKey(inKey);
}

std::optional<bool> PKLBundle::boolForInfoDictionaryKey(const std::string& inKey) const {
  return m_Info.boolForKey(inKey);
}

std::optional<std::string> PKLBundle::localizedInfoDictionaryValue(const std::string& inKey) const {
  std::call_once(m_InfoStringsLoaded, [this] {
    for (const std::string& language : PKLPreferredLanguages()) {
      if (auto strings = PKLStringsTable::readFile(
              PKLBundleLayout::infoPlistStrings(m_ResourcePath, language))) {
        m_InfoStrings = std::move(*strings);
        return;
      }
    }
  });
  if (std::optional<std::string> text = m_InfoStrings.lookup(inKey)) return text;
  return objectForInfoDictionaryKey(inKey);
}

std::map<std::string, PKLStringsTable> PKLBundle::infoPlistTables() const {
  std::map<std::string, PKLStringsTable> tables;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(m_ResourcePath.c_str()), closedir);
  if (!dir) return tables;
  const std::string extension = PKLBundleLayout::kLanguageFolderExtension;
  while (dirent* entry = readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name.size() <= extension.size() || !name.ends_with(extension)) continue;
    std::string language = name.substr(0, name.size() - extension.size());
    if (auto table =
            PKLStringsTable::readFile(PKLBundleLayout::infoPlistStrings(m_ResourcePath, language)))
      tables.emplace(language, std::move(*table));
  }
  return tables;
}

std::optional<std::string> PKLBundle::bundleIdentifier() const {
  return objectForInfoDictionaryKey(PKLBundleLayout::kIdentifierKey);
}

std::string PKLBundle::bundleName() const {
  return objectForInfoDictionaryKey(PKLBundleLayout::kNameKey)
      .value_or(PKLBundleLayout::nameWithoutExtension(Split(m_Path).second));
}

std::string PKLBundle::localizedBundleName() const {
  return localizedInfoDictionaryValue(PKLBundleLayout::kNameKey).value_or(bundleName());
}

std::optional<std::string> PKLBundle::iconPath() const {
  std::optional<std::string> icon = objectForInfoDictionaryKey(PKLBundleLayout::kIconFileKey);
  if (!icon || !PKLBundleLayout::isPlainFileName(*icon)) return std::nullopt;
  std::string path = PKLBundleLayout::Join(m_ResourcePath, *icon);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return path;
}

std::vector<std::pair<int, std::string>> PKLBundle::iconSizePaths() const {
  std::vector<std::pair<int, std::string>> sizes;
  std::optional<std::string> icon = objectForInfoDictionaryKey(PKLBundleLayout::kIconFileKey);
  if (!icon || !PKLBundleLayout::isPlainFileName(*icon)) return sizes;
  for (int size : PKLBundleLayout::kIconSizes) {
    std::string path =
        PKLBundleLayout::Join(m_ResourcePath, PKLBundleLayout::iconSizeName(*icon, size));
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) sizes.emplace_back(size, path);
  }
  return sizes;
}

std::optional<int> PKLBundle::progressPauseTenths(const std::string& inText) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  int tenths = 0;
  if (inText.size() == 1 && digit(inText[0])) {
    tenths = (inText[0] - '0') * 10;
  } else if (inText.size() == 3 && digit(inText[0]) && inText[1] == '.' && digit(inText[2])) {
    tenths = (inText[0] - '0') * 10 + (inText[2] - '0');
  } else {
    return std::nullopt;
  }
  if (tenths > 50) return std::nullopt;
  return tenths;
}

std::chrono::milliseconds PKLBundle::progressPause() const {
  std::optional<std::string> text = objectForInfoDictionaryKey(PKLBundleLayout::kProgressPauseKey);
  std::optional<int> tenths = text ? progressPauseTenths(*text) : std::nullopt;
  return std::chrono::milliseconds(tenths ? *tenths * 100 : 1000);
}

std::optional<std::string> PKLBundle::executablePath() const {
  std::vector<std::string> names;
  std::optional<std::string> declared = objectForInfoDictionaryKey(PKLBundleLayout::kExecutableKey);
  if (declared && PKLBundleLayout::isPlainFileName(*declared)) names.push_back(*declared);
  std::string own = PKLBundleLayout::nameWithoutExtension(Split(m_Path).second);
  if (PKLBundleLayout::isPlainFileName(own)) names.push_back(own);
  PKLBundleLayout layout(m_Path);
  for (const std::string& folder : {layout.macOS(), m_Path}) {
    for (const std::string& name : names) {
      std::string candidate = PKLBundleLayout::Join(folder, name);
      if (IsExecutableFile(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

std::string PKLBundle::pathForResource(PKLBundleResource inResource) const {
  return PKLBundleLayout::Join(m_ResourcePath, PKLBundleLayout::resourceName(inResource));
}

bool PKLBundle::openResource(PKLBundleResource inResource, PKLBundleFileRange& outRange,
                             std::string& outReason) const {
  return PKLOpenBundleFile(pathForResource(inResource), PKLBundleLink::followed, outRange,
                           outReason);
}

std::string PKLBundle::localizedStringForKey(const std::string& inKey) const {
  std::call_once(m_StringsLoaded, [this] {
    for (const std::string& language : PKLPreferredLanguages()) {
      if (auto strings =
              PKLStringsTable::readFile(PKLBundleLayout::stringsTable(m_ResourcePath, language))) {
        m_Strings = std::move(*strings);
        return;
      }
    }
  });
  return m_Strings.lookup(inKey).value_or(inKey);
}

}  // namespace veltomark_pkl
