/*
 * Opens a bundle from a folder or from one file with a tar inside, and answers questions about its
 * Info.plist, texts, icon, executable and archives. The static factories decide the form and the
 * private constructors read Info.plist once, recording why when that fails. From then on m_OneFile
 * tells the forms apart: set, a read looks its member up in the tar index and gets a byte range of
 * the file; null, it opens a path below m_Path or m_ResourcePath. Localised tables and the
 * one-file icon are made on first use, each behind a once_flag, and a failed attempt is not
 * repeated.
 */
#include "PKLPlatform/Bundle/PKLBundle.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "PKLPlatform/Bundle/PKLBundleDigests.h"
#include "PKLPlatform/Bundle/PKLLanguage.h"
#include "PKLPlatform/Bundle/PKLOneFileIndex.h"
#include "PKLStandard/Linux/elf/CElfExtent.h"
#include "PKLStandard/Linux/io/CByteCopy.h"
#include "PKLStandard/Linux/io/CFileRange.h"
#include "PKLStandard/Linux/io/CPath.h"

namespace veltomark_pkl {

namespace {

bool IsExecutableFile(const std::string& inPath) {
  // The regular-file test is needed because access with X_OK also succeeds for a folder that may
  // be searched.
  struct stat st;
  return stat(inPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(inPath.c_str(), X_OK) == 0;
}

// The folder a path lies in, and its last component ("a/b/" gives "a" and "b").
std::pair<std::string, std::string> Split(std::string inPath) {
  while (inPath.size() > 1 && inPath.back() == '/') inPath.pop_back();
  // "/x" gives "/" and "x", "a//b" gives "a" and "b", and a bare name gives an empty folder, which
  // is not the same as "/".
  std::string::size_type slash = inPath.rfind('/');
  if (slash == std::string::npos) return {"", inPath};
  std::string parent = inPath.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  return {parent.empty() ? "/" : parent, inPath.substr(slash + 1)};
}

// A name of the one-file tar's members: inPath below Contents.
std::string MemberName(const std::string& inPath) {
  // "Resources" becomes "Contents/Resources", the form in which the index is searched.
  return PKLPathByAppendingComponent(PKLBundleLayout::kContents, inPath);
}

}  // namespace

// The one-file form's open file and the index of its tar (empty when damaged).
struct PKLBundle::OneFile {
  // Stays open as long as the bundle; openOneFileBytes hands out duplicates of it and never the
  // descriptor itself.
  CUniqueFd fd;
  PKLOneFileIndex index;
  CFailure failure;  // why the index is empty, when it is (no context)
  std::once_flag iconMade;
  // Has to stay open while the path from iconPath is in use, since that path names this descriptor
  // by its number.
  CUniqueFd icon;
};

// inOneFile must not be null, and its descriptor and its index or failure must already be set.
// m_InfoState keeps its default, absent, when the tar is damaged or has no Info.plist; it becomes
// unreadable only when the member exists but cannot be read or parsed.
PKLBundle::PKLBundle(std::string inPath, std::shared_ptr<OneFile> inOneFile)
    : m_Path(std::move(inPath)), m_OneFile(std::move(inOneFile)) {
  m_ResourcePath = PKLBundleLayout(m_Path).resources();
  if (m_OneFile->failure.IsSet()) {
    m_InfoFailure = m_OneFile->failure;
    // The index failure was made without a context, so the file's path is added to a copy of it
    // here.
    m_InfoFailure.context = m_Path;
    return;
  }
  const std::string plist = MemberName(PKLBundleLayout::kInfoPlist);
  // Looked up before reading so that a missing Info.plist counts as absent. memberText would fail
  // with ENOENT as well, but that path below marks the plist unreadable.
  if (!m_OneFile->index.file(plist)) {
    m_InfoFailure = CFailure(CFailureKind::system, ENOENT, PKLBundleLayout(m_Path).infoPlist(),
                             "no such member of the file");
    return;
  }
  CResult<std::string> text = memberText(plist);
  if (!text) {
    m_InfoFailure = text.failure();
    m_InfoState = InfoState::unreadable;
    return;
  }
  CResult<PKLPropertyList> info = PKLPropertyList::parse(*text);
  m_InfoState = info ? InfoState::read : InfoState::unreadable;
  if (!info) {
    m_InfoFailure = info.failure();
    return;
  }
  m_Info = std::move(*info);
  // Moved only after parsing, so the text is kept just when m_Info was made from it.
  m_InfoText = std::move(*text);
}

// Gives null when the file cannot be opened or does not count as a one-file bundle. Damage is no
// reason for null: the bundle is still made, with OneFile::failure set, so that infoFailure can
// report it.
std::unique_ptr<PKLBundle> PKLBundle::bundleInFile(const std::string& inPath, bool inExecutable) {
  std::uint64_t size = 0;
  CUniqueFd fd = OpenRegularFile(inPath, size);
  if (!fd.IsValid()) return nullptr;
  char magic[8];
  CFileRange file(fd.Get(), 0, size);
  auto oneFile = std::make_shared<OneFile>();
  // The magic is the last 8 bytes of the file. The size is compared first, because size - sizeof
  // magic is unsigned and would wrap round for a tiny file.
  if (size < PKLOneFileTrailer::kLength ||
      !file.ReadExactly(magic, sizeof magic, size - sizeof magic) ||
      std::memcmp(magic, PKLOneFileTrailer::kMagic, sizeof magic) != 0) {
    // A launcher with bytes past its own image was a one-file bundle whose trailer is
    // damaged: that file is the bundle, with nothing in it, not the folder it lies in.
    std::string header(kElfHeaderLength, '\0');
    std::optional<std::uint64_t> extent;
    if (inExecutable && file.ReadExactly(header.data(), header.size(), 0))
      extent = ElfFileExtent(header);
    // With an ELF image of 1000 bytes, a file of 1000 bytes is a plain program and gives null,
    // while one of 1200 bytes carries something after its image and is taken as damaged. Without
    // inExecutable no extent is worked out, so a file lacking the magic is no bundle.
    if (!extent || *extent >= size) return nullptr;
    oneFile->failure = PKLOneFileDamage("no one-file trailer at the end of the file");
    oneFile->fd = std::move(fd);
    return std::unique_ptr<PKLBundle>(new PKLBundle(inPath, std::move(oneFile)));
  }
  CResult<PKLOneFileIndex> index = PKLOneFileIndex::read(file);
  if (index)
    oneFile->index = std::move(*index);
  else
    oneFile->failure = index.failure();
  oneFile->fd = std::move(fd);
  return std::unique_ptr<PKLBundle>(new PKLBundle(inPath, std::move(oneFile)));
}

// For the one-file form only, as m_OneFile is used unchecked. inName is a full member name as
// MemberName makes it. With a damaged tar the index is empty, so each name fails with ENOENT.
CResult<PKLBundleFileRange> PKLBundle::openMember(const std::string& inName) const {
  const std::string shown = PKLPathByAppendingComponent(m_Path, inName);
  const PKLOneFileMember* member = m_OneFile->index.file(inName);
  if (!member) return CFailure(CFailureKind::system, ENOENT, shown);
  CResult<PKLBundleFileRange> range = openOneFileBytes(member->offset, member->length);
  // openOneFileBytes leaves the context empty; the error number is kept and the member's path put
  // beside it for messages.
  if (!range) return CFailure(CFailureKind::system, range.failure().error, shown);
  return range;
}

const PKLOneFileIndex* PKLBundle::oneFileIndex() const {
  // The pointer leads into m_OneFile and must not be used after the bundle is gone.
  return m_OneFile && !m_OneFile->failure.IsSet() ? &m_OneFile->index : nullptr;
}

CResult<PKLBundleFileRange> PKLBundle::openOneFileBytes(std::uint64_t inOffset,
                                                        std::uint64_t inLength) const {
  // The range owns its duplicate and may outlive the bundle. Duplicates share one file position
  // with the original, so a reader must go by range.offset and not by the descriptor's current
  // position.
  CUniqueFd fd(m_OneFile ? fcntl(m_OneFile->fd.Get(), F_DUPFD_CLOEXEC, 0) : -1);
  if (!fd.IsValid()) return CFailure(CFailureKind::system, m_OneFile ? errno : ENOTSUP, "");
  PKLBundleFileRange range;
  range.fd = std::move(fd);
  range.offset = inOffset;
  range.length = inLength;
  return range;
}

CResult<std::string> PKLBundle::memberText(const std::string& inName) const {
  CResult<PKLBundleFileRange> range = openMember(inName);
  if (!range) return range.failure();
  const std::string shown = PKLPathByAppendingComponent(m_Path, inName);
  // Checked before the string is allocated, so that a huge length in the tar does not become a
  // huge allocation.
  if (range->length > PKLBundleLayout::kTextFileLimit)
    return CFailure(CFailureKind::system, EFBIG, shown,
                    "larger than " + std::to_string(PKLBundleLayout::kTextFileLimit) + " bytes");
  std::string text(range->length, '\0');
  if (!CFileRange(range->fd.Get(), range->offset, range->length)
           .ReadExactly(text.data(), text.size(), 0))
    return CFailure(CFailureKind::system, errno != 0 ? errno : EIO, shown);
  return text;
}

// The first Info.plist that exists settles the outcome. If Contents/Info.plist is there but
// broken, the constructor stops with unreadable and does not go on to the flat one.
PKLBundle::PKLBundle(std::string inPath, std::string inResourcePath)
    : m_Path(std::move(inPath)), m_ResourcePath(std::move(inResourcePath)) {
  PKLBundleLayout layout(m_Path);
  for (const std::string& plist : {layout.infoPlist(), layout.flatInfoPlist()}) {
    struct stat st;
    // lstat also finds a link whose target is gone, so such a plist is reported as unreadable and
    // not as absent.
    if (lstat(plist.c_str(), &st) != 0) continue;
    CResult<std::string> text = PKLReadBundleText(plist, PKLBundleLayout::kTextFileLimit);
    // Set ahead of the reading so that both failure returns below leave this state; only a
    // successful parse replaces it.
    m_InfoState = InfoState::unreadable;
    if (!text) {
      m_InfoFailure = text.failure();
      return;
    }
    CResult<PKLPropertyList> info = PKLPropertyList::parse(*text);
    if (!info) {
      m_InfoFailure = info.failure();
      // The parser sees only text and cannot know the path, so it is supplied here.
      m_InfoFailure.context = plist;
      return;
    }
    m_InfoState = InfoState::read;
    m_Info = std::move(*info);
    if (plist == layout.infoPlist()) m_InfoText = std::move(*text);
    return;
  }
  // Reached only when neither place has a plist. The state is still absent, and the failure names
  // the path under Contents.
  m_InfoFailure = CFailure(CFailureKind::system, ENOENT, layout.infoPlist(), "no such file");
}

const PKLBundle& PKLBundle::mainBundle() {
  // Made once, on the first call, and kept to the end of the process. bundleForExecutable returns
  // a bundle for whatever path it gets, so the result is not null even when realpath fails and
  // "./" is used.
  static const std::unique_ptr<PKLBundle> bundle = [] {
    std::unique_ptr<char, decltype(&std::free)> exe(realpath("/proc/self/exe", nullptr),
                                                    &std::free);
    std::unique_ptr<PKLBundle> own =
        bundleForExecutable(exe ? std::string(exe.get()) : std::string("./"));
    // Set nowhere else: a second bundle opened by path on the same folder answers false to
    // isMainBundle.
    own->m_Main = true;
    return own;
  }();
  return *bundle;
}

std::unique_ptr<PKLBundle> PKLBundle::bundleForExecutable(const std::string& inExecutablePath) {
  // The file itself is tried before its surroundings, so a one-file launcher lying in some
  // Contents/MacOS is still its own bundle.
  if (std::unique_ptr<PKLBundle> oneFile = bundleInFile(inExecutablePath, true)) return oneFile;
  // For /opt/A/Contents/MacOS/run, folder is /opt/A/Contents/MacOS, contents is /opt/A/Contents
  // and bundle is /opt/A; folderName and contentsName are the last components that the test below
  // compares.
  auto [folder, unused] = Split(inExecutablePath);
  auto [contents, folderName] = Split(folder);
  auto [bundle, contentsName] = Split(contents);
  if (folderName == PKLBundleLayout::kMacOS && contentsName == PKLBundleLayout::kContents)
    return std::unique_ptr<PKLBundle>(
        new PKLBundle(bundle, PKLPathByAppendingComponent(contents, PKLBundleLayout::kResources)));
  PKLBundleLayout own(folder);
  struct stat st;
  if (stat(own.infoPlist().c_str(), &st) == 0)
    return std::unique_ptr<PKLBundle>(new PKLBundle(folder, own.resources()));
  // Passing the same folder twice is what marks a flat bundle; archive() recognises it by the two
  // paths being equal.
  return std::unique_ptr<PKLBundle>(new PKLBundle(folder, folder));
}

std::unique_ptr<PKLBundle> PKLBundle::bundleWithPath(const std::string& inPath) {
  // A folder is accepted whatever it holds, and infoState tells whether it has an Info.plist. A
  // file must end in the one-file magic; bytes after an ELF image are not enough here.
  if (!PKLIsDirectory(inPath)) return inPath.empty() ? nullptr : bundleInFile(inPath, false);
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

// One language is chosen for the whole table, not for each key. With de before en and a readable
// de table that lacks inKey, the answer comes from Info.plist and en is not asked.
std::optional<std::string> PKLBundle::localizedInfoDictionaryValue(const std::string& inKey) const {
  std::call_once(m_InfoStringsLoaded, [this] {
    for (const std::string& language : PKLPreferredLanguages()) {
      if (auto strings = resourceTable(PKLBundleLayout::infoPlistStrings("", language))) {
        m_InfoStrings = std::move(*strings);
        return;
      }
    }
  });
  if (std::optional<std::string> text = m_InfoStrings.lookup(inKey)) return text;
  return objectForInfoDictionaryKey(inKey);
}

// Reads the tables anew at each call and does not touch the cached m_InfoStrings.
std::map<std::string, PKLStringsTable> PKLBundle::infoPlistTables() const {
  std::map<std::string, PKLStringsTable> tables;
  const std::string extension = PKLBundleLayout::kLanguageFolderExtension;
  auto add = [&](const std::string& inName) {
    // A name that is nothing but the extension is passed over, since it would leave an empty
    // language. The same test drops the "." and ".." that readdir returns.
    if (inName.size() <= extension.size() || !inName.ends_with(extension)) return;
    std::string language = inName.substr(0, inName.size() - extension.size());
    if (auto table = resourceTable(PKLBundleLayout::infoPlistStrings("", language)))
      tables.emplace(language, std::move(*table));
  };
  if (m_OneFile) {
    const std::string resources = MemberName(PKLBundleLayout::kResources) + "/";
    // Only folders directly below Resources count: Contents/Resources/en.lproj passes, while a
    // name with a further slash after that prefix does not.
    for (const auto& [name, member] : m_OneFile->index.members())
      if (member.folder && name.rfind(resources, 0) == 0 &&
          name.find('/', resources.size()) == std::string::npos)
        add(name.substr(resources.size()));
    return tables;
  }
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(m_ResourcePath.c_str()), closedir);
  if (!dir) return tables;
  while (dirent* entry = readdir(dir.get())) add(entry->d_name);
  return tables;
}

// A missing table and an unreadable one both give nothing, and the reason is dropped; the language
// loops rely on this to move on to the next language.
std::optional<PKLStringsTable> PKLBundle::resourceTable(const std::string& inName) const {
  if (!m_OneFile) {
    CResult<PKLStringsTable> table =
        PKLStringsTable::readFile(PKLPathByAppendingComponent(m_ResourcePath, inName));
    if (!table) return std::nullopt;
    return std::move(*table);
  }
  CResult<std::string> text =
      memberText(MemberName(PKLPathByAppendingComponent(PKLBundleLayout::kResources, inName)));
  if (!text) return std::nullopt;
  return PKLStringsTable::parse(*text);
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
  if (m_OneFile) {
    // Tried once for each bundle: if the member is missing or the copy fails, later calls return
    // nothing without another attempt.
    std::call_once(m_OneFile->iconMade, [&] {
      CResult<PKLBundleFileRange> range =
          openMember(MemberName(std::string(PKLBundleLayout::kResources) + "/" + *icon));
      if (!range) return;
      // The icon's bytes lie in the middle of the tar and have no path of their own, so they are
      // copied to a memory file that can be opened by one.
      CUniqueFd memory(memfd_create("icon", MFD_CLOEXEC));
      // Kept only when the whole length was copied; a partial copy is closed when memory goes out
      // of scope and the icon stays invalid.
      if (memory.IsValid() &&
          CopyBytes(range->fd.Get(), range->offset, range->length, memory.Get()) == range->length)
        m_OneFile->icon = std::move(memory);
    });
    if (!m_OneFile->icon.IsValid()) return std::nullopt;
    // Good only inside this process, because another one opening /proc/self would reach its own
    // descriptors, and only while the bundle lives.
    return "/proc/self/fd/" + std::to_string(m_OneFile->icon.Get());
  }
  std::string path = PKLPathByAppendingComponent(m_ResourcePath, *icon);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return path;
}

std::optional<std::string> PKLBundle::iconFileName() const {
  std::optional<std::string> icon = objectForInfoDictionaryKey(PKLBundleLayout::kIconFileKey);
  if (!icon || !PKLBundleLayout::isPlainFileName(*icon)) return std::nullopt;
  // Unlike iconPath, this does not look whether the file exists; opening it through
  // openResourceFile shows that.
  return icon;
}

std::vector<std::pair<int, std::string>> PKLBundle::iconSizeFiles() const {
  std::vector<std::pair<int, std::string>> sizes;
  std::optional<std::string> icon = iconFileName();
  if (!icon) return sizes;
  for (int size : PKLBundleLayout::kIconSizes) {
    const std::string name = PKLBundleLayout::iconSizeName(*icon, size);
    // Opening is the test, so a size is listed only if it can really be read; the descriptor is
    // closed again at once. The result follows the order of kIconSizes.
    if (openResourceFile(name)) sizes.emplace_back(size, name);
  }
  return sizes;
}

CResult<PKLBundleFileRange> PKLBundle::openResourceFile(const std::string& inName) const {
  if (m_OneFile)
    return openMember(MemberName(PKLPathByAppendingComponent(PKLBundleLayout::kResources, inName)));
  return PKLOpenBundleFile(PKLPathByAppendingComponent(m_ResourcePath, inName),
                           PKLBundleLink::refused);
}

// Works on characters and whole numbers, so the locale's decimal sign plays no part. "2" gives 20
// and "0.5" gives 5, while ".5", "10" and "2.50" have the wrong shape and give nothing.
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
  // The limit is five seconds: "5" and "5.0" give 50 and pass, "5.1" gives 51 and is refused.
  if (tenths > 50) return std::nullopt;
  return tenths;
}

std::chrono::milliseconds PKLBundle::progressPause() const {
  std::optional<std::string> text = objectForInfoDictionaryKey(PKLBundleLayout::kProgressPauseKey);
  std::optional<int> tenths = text ? progressPauseTenths(*text) : std::nullopt;
  // A tenth is 100 ms, so "0.5" gives 500. The test is for a value being present, so "0" means no
  // pause and does not fall back to the 1000 ms default.
  return std::chrono::milliseconds(tenths ? *tenths * 100 : 1000);
}

std::optional<std::string> PKLBundle::executablePath() const {
  if (m_OneFile) {
    if (IsExecutableFile(m_Path)) return m_Path;
    return std::nullopt;
  }
  std::vector<std::string> names;
  std::optional<std::string> declared = objectForInfoDictionaryKey(PKLBundleLayout::kExecutableKey);
  if (declared && PKLBundleLayout::isPlainFileName(*declared)) names.push_back(*declared);
  std::string own = PKLBundleLayout::nameWithoutExtension(Split(m_Path).second);
  if (PKLBundleLayout::isPlainFileName(own)) names.push_back(own);
  PKLBundleLayout layout(m_Path);
  // Folders are the outer loop, so the bundle's own name in Contents/MacOS wins over a declared
  // name at the top of the bundle.
  for (const std::string& folder : {layout.macOS(), m_Path}) {
    for (const std::string& name : names) {
      std::string candidate = PKLPathByAppendingComponent(folder, name);
      if (IsExecutableFile(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

std::string PKLBundle::pathForResource(PKLBundleResource inResource) const {
  return PKLPathByAppendingComponent(m_ResourcePath, PKLBundleLayout::resourceName(inResource));
}

PKLBundleArchive PKLBundle::archive(PKLBundleResource inResource) const {
  // A flat bundle is its own resource folder; the others keep their resources in
  // Contents/Resources, in either form.
  const std::string name = PKLBundleLayout::resourceName(inResource);
  // A layout with an empty root gives the path relative to the bundle folder, which recordedDigest
  // needs to find the archive in the digest list.
  return {inResource, pathForResource(inResource), PKLBundleLayout::topFolder(inResource),
          m_ResourcePath == m_Path ? name : PKLBundleLayout("").resource(inResource)};
}

std::vector<PKLBundleArchive> PKLBundle::archives() const {
  return {archive(PKLBundleResource::informationArchive),
          archive(PKLBundleResource::payloadArchive)};
}

// Keeps three cases apart: no list leaves the default record, a list that does not parse sets
// listUnreadable, and a readable list gives whatever it holds for this archive's listedPath.
PKLRecordedDigest PKLBundle::recordedDigest(PKLBundleResource inResource) const {
  PKLRecordedDigest recorded;
  std::optional<std::string> text = objectForInfoDictionaryKey(PKLBundleLayout::kFileDigestsKey);
  if (!text) return recorded;
  std::optional<PKLDigestList> list = PKLParseDigestList(*text);
  if (!list)
    recorded.listUnreadable = true;
  else
    recorded.digest = PKLRecordedFileDigest(*list, archive(inResource).listedPath);
  return recorded;
}

CResult<PKLBundleFileRange> PKLBundle::openResource(PKLBundleResource inResource) const {
  if (m_OneFile)
    return openMember(MemberName(std::string(PKLBundleLayout::kResources) + "/" +
                                 PKLBundleLayout::resourceName(inResource)));
  // A link in the archive's place is followed here, whereas openResourceFile refuses one.
  return PKLOpenBundleFile(pathForResource(inResource), PKLBundleLink::followed);
}

CResult<PKLBundleFileRange> PKLBundle::openWindowModule() const {
  if (m_OneFile)
    return openMember(MemberName(std::string(PKLBundleLayout::kPlugIns) + "/" +
                                 PKLBundleLayout::kWindowModuleName));
  return PKLOpenBundleFile(PKLBundleLayout(m_Path).windowModule(), PKLBundleLink::followed);
}

// Like localizedInfoDictionaryValue, this settles on one table at the first call. A key missing
// from that table comes back as itself, even if a later language has a text for it.
std::string PKLBundle::localizedStringForKey(const std::string& inKey) const {
  std::call_once(m_StringsLoaded, [this] {
    for (const std::string& language : PKLPreferredLanguages()) {
      if (auto strings = resourceTable(PKLBundleLayout::stringsTable("", language))) {
        m_Strings = std::move(*strings);
        return;
      }
    }
  });
  return m_Strings.lookup(inKey).value_or(inKey);
}

}  // namespace veltomark_pkl
