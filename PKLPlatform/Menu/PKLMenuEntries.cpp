#include "PKLPlatform/Menu/PKLMenuEntries.h"

// A bundle's menu entry in the user's data folder D ($XDG_DATA_HOME when it is an absolute path,
// else ~/.local/share):
//   D/applications/<id>.desktop                       the entry
//   D/icons/hicolor/<N>x<N>/apps/<id>.png              each PNG size the bundle carries
//   D/icons/hicolor/scalable/apps/<id>.svg             an SVG icon
//   D/veltopkl/bin/<id>                                a link to the bundle's launcher, or
//                                                      to the bundle for the installed opener
// The entry's Exec names the link (after the opener), not the bundle, so that every
// desktop launcher finds the program whatever characters the bundle's path holds. The
// entry records whose it is (X-VeltoPKL-Bundle) and what add wrote and made
// (X-VeltoPKL-Files, X-VeltoPKL-Folders, X-VeltoPKL-Caches), so that remove takes away
// exactly that; each entry also records the folders earlier entries made, so that the
// last one removed takes them away whatever the order.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include "PKLPlatform/Bundle/PKLBundle.h"
#include "PKLPlatform/Bundle/PKLBundleFile.h"
#include "PKLPlatform/Bundle/PKLBundleLayout.h"
#include "PKLPlatform/Bundle/PKLOpenBundle.h"
#include "PKLPlatform/Cache/PKLCacheFolder.h"
#include "PKLPlatform/Cache/PKLCacheSweep.h"
#include "PKLPlatform/Menu/PKLDesktopCatalog.h"
#include "PKLPlatform/Menu/PKLDesktopEntry.h"
#include "PKLPlatform/Menu/PKLDesktopPlaces.h"
#include "PKLPlatform/Menu/PKLIconImage.h"
#include "PKLPlatform/Menu/PKLMimeDefaults.h"
#include "PKLPlatform/Process/PKLTask.h"
#include "PKLStandard/Linux/io/CAtomicFile.h"
#include "PKLStandard/Linux/io/CByteCopy.h"
#include "PKLStandard/Linux/io/CPath.h"
#include "PKLStandard/Linux/io/CWriteAll.h"
#include "PKLStandard/Linux/xml/CXMLTextCheck.h"

namespace veltomark_pkl {

namespace {

// A refusal of the menu entry, said in full by inText.
CFailure Refusal(std::string inText) {
  return CFailure(CFailureKind::system, 0, "", std::move(inText));
}

constexpr const char* kBundleKey = "X-VeltoPKL-Bundle";
constexpr const char* kFilesKey = "X-VeltoPKL-Files";
constexpr const char* kFoldersKey = "X-VeltoPKL-Folders";
constexpr const char* kCachesKey = "X-VeltoPKL-Caches";
constexpr const char* kMimeCache = "applications/mimeinfo.cache";

using Join = std::string (*)(const std::string&, const std::string&);
constexpr Join Path = &PKLPathByAppendingComponent;

// The items an entry records under inKey.
std::vector<std::string> Recorded(const std::map<std::string, std::string>& inEntry,
                                  const char* inKey) {
  auto found = inEntry.find(inKey);
  return found == inEntry.end() ? std::vector<std::string>{} : PKLEntryList(found->second);
}

std::string JoinList(const std::vector<std::string>& inItems) {
  std::string text;
  for (const std::string& item : inItems) text += item + ";";
  return text;
}

// The places of one identifier's files, relative to the data folder.
struct Places {
  std::string id;
  std::string entry() const { return "applications/" + id + ".desktop"; }
  std::string link() const { return "veltopkl/bin/" + id; }
  static std::string iconFolder(int inSize) {
    const std::string size = std::to_string(inSize);
    return "icons/hicolor/" + size + "x" + size + "/apps";
  }
  std::string pngIcon(int inSize) const { return iconFolder(inSize) + "/" + id + ".png"; }
  std::string svgIcon() const { return "icons/hicolor/scalable/apps/" + id + ".svg"; }
  // Whether a recorded file is one add writes for this identifier.
  bool isOwnFile(const std::string& inRelative) const {
    if (inRelative == link() || inRelative == svgIcon()) return true;
    const std::string prefix = "icons/hicolor/", suffix = "/apps/" + id + ".png";
    if (!inRelative.starts_with(prefix) || !inRelative.ends_with(suffix)) return false;
    const std::string size =
        inRelative.substr(prefix.size(), inRelative.size() - prefix.size() - suffix.size());
    const std::string::size_type x = size.find('x');
    return x != std::string::npos && x > 0 && size.substr(0, x) == size.substr(x + 1) &&
           std::all_of(size.begin(), size.begin() + static_cast<long>(x),
                       [](char c) { return c >= '0' && c <= '9'; });
  }
};

// A recorded folder or cache: one of the folders add makes on the way to its files.
bool IsOwnFolder(const std::string& inRelative) {
  if (inRelative == "." || inRelative == "applications" || inRelative == "veltopkl" ||
      inRelative == "veltopkl/bin" || inRelative == "icons" || inRelative == "icons/hicolor")
    return true;
  if (!inRelative.starts_with("icons/hicolor/") || inRelative.find("..") != std::string::npos)
    return false;
  std::string rest = inRelative.substr(std::strlen("icons/hicolor/"));
  if (rest.ends_with("/apps")) rest.resize(rest.size() - 5);
  return !rest.empty() && rest.find('/') == std::string::npos;
}

std::optional<std::map<std::string, std::string>> ReadEntryFile(const std::string& inPath,
                                                                CFailure& outFailure) {
  CResult<std::string> text = PKLReadBundleText(inPath, kPKLDesktopEntryLimit);
  if (!text) {
    outFailure = text.failure();
    return std::nullopt;
  }
  auto keys = PKLReadDesktopEntry(*text);
  if (!keys) {
    outFailure = CFailure(CFailureKind::system, EINVAL, inPath, "not a desktop entry");
  }
  return keys;
}

// Runs a cache tool quietly, when it is installed; its failure changes nothing.
void RunQuietly(const std::string& inProgram, const std::vector<std::string>& inArguments) {
  std::optional<std::string> program = PKLFindProgram(inProgram);
  if (!program) return;
  PKLTask task(*program, inArguments);
  task.discardOutput();
  if (task.launch(nullptr)) task.waitUntilExit();
}

void RefreshCaches(const std::string& inData, bool inMime) {
  if (inMime && PKLIsDirectory(Path(inData, "applications")))
    RunQuietly("update-desktop-database", {"-q", Path(inData, "applications")});
  // The icon cache of the user's hicolor folder is kept only where the folder has a
  // theme index, as the tool asks; elsewhere the icons are looked up without it.
  const std::string hicolor = Path(inData, "icons/hicolor");
  if (PKLFileExists(Path(hicolor, "index.theme")))
    RunQuietly("gtk-update-icon-cache", {"-q", hicolor});
}

// What one add writes, and how to take it back when it fails half-way.
class Writer {
 public:
  explicit Writer(std::string inData) : m_Data(std::move(inData)) {}
  ~Writer() {
    if (m_Done) return;
    for (auto it = m_NewFiles.rbegin(); it != m_NewFiles.rend(); ++it) unlink(it->c_str());
    for (auto it = m_MadeFolders.rbegin(); it != m_MadeFolders.rend(); ++it)
      rmdir((*it == "." ? m_Data : Path(m_Data, *it)).c_str());
  }
  void commit() { m_Done = true; }

  // Makes the folders down to inRelative that are missing, the data folder included.
  bool makeFolders(const std::string& inRelative, CFailure& outFailure) {
    if (!makeOne(".", m_Data, outFailure)) return false;
    std::string relative;
    for (const std::string& part : PKLPathComponents(inRelative)) {
      relative = relative.empty() ? part : relative + "/" + part;
      if (!makeOne(relative, Path(m_Data, relative), outFailure)) return false;
    }
    return true;
  }

  // Writes inRelative whole under a new name and renames it into place.
  bool writeFile(const std::string& inRelative, const std::function<bool(int)>& inWrite,
                 CFailure& outFailure) {
    const std::string path = Path(m_Data, inRelative);
    const bool existed = PKLEntryExists(path);
    CAtomicFile file(path, 0644);
    if (!file.IsOpen() || !inWrite(file.Descriptor()) || !file.Commit()) {
      outFailure = CFailure(CFailureKind::system, errno, path);
      return false;
    }
    if (!existed) m_NewFiles.push_back(path);
    m_Written.push_back(inRelative);
    return true;
  }

  // A symbolic link at inRelative to inTarget, made beside it and renamed into place.
  bool writeLink(const std::string& inRelative, const std::string& inTarget, CFailure& outFailure) {
    const std::string path = Path(m_Data, inRelative);
    const bool existed = PKLEntryExists(path);
    if (!CAtomicFile::ReplaceWithLink(path, inTarget)) {
      outFailure = CFailure(CFailureKind::system, errno, path);
      return false;
    }
    if (!existed) m_NewFiles.push_back(path);
    m_Written.push_back(inRelative);
    return true;
  }

  const std::vector<std::string>& written() const { return m_Written; }
  const std::vector<std::string>& madeFolders() const { return m_MadeFolders; }

 private:
  bool makeOne(const std::string& inRelative, const std::string& inPath, CFailure& outFailure) {
    if (mkdir(inPath.c_str(), 0755) == 0) {
      m_MadeFolders.push_back(inRelative);
      return true;
    }
    if (errno == EEXIST && PKLIsDirectory(inPath)) return true;
    outFailure = CFailure(CFailureKind::system, errno, inPath);
    return false;
  }

  std::string m_Data;
  std::vector<std::string> m_NewFiles;
  std::vector<std::string> m_MadeFolders;
  std::vector<std::string> m_Written;
  bool m_Done = false;
};

// Copies a file of the bundle's resources (never through a link at its end) into fd.
bool CopyBundleFile(const PKLBundle& inBundle, const std::string& inName, int inTo,
                    CFailure& outFailure) {
  CResult<PKLBundleFileRange> file = inBundle.openResourceFile(inName);
  if (!file) {
    outFailure = file.failure();
    return false;
  }
  std::optional<std::uint64_t> copied = CopyBytes(file->fd.Get(), file->offset, file->length, inTo);
  if (!copied || *copied != file->length) {
    outFailure = CFailure(CFailureKind::system, errno,
                          PKLPathByAppendingComponent(inBundle.resourcePath(), inName));
    return false;
  }
  return true;
}

// What kind of image a file of the bundle's resources is.
bool ReadBundleImage(const PKLBundle& inBundle, const std::string& inName, PKLIconImage& outImage,
                     CFailure& outFailure) {
  CResult<PKLBundleFileRange> file = inBundle.openResourceFile(inName);
  if (!file) {
    outFailure = file.failure();
    return false;
  }
  CResult<PKLIconImage> image =
      PKLReadIconImage(*file, PKLPathByAppendingComponent(inBundle.resourcePath(), inName));
  if (!image) {
    outFailure = image.failure();
    return false;
  }
  outImage = *image;
  return true;
}

// The bundle's texts must be text an entry can carry.
bool CheckText(const std::string& inWhat, const std::string& inText, CFailure& outFailure) {
  if (IsXMLText(inText)) return true;
  outFailure = Refusal(inWhat + " holds bytes that are not UTF-8 or control characters");
  return false;
}

struct EntryPlan {
  std::string id;
  std::string bundlePath;                                  // the bundle's real path
  std::string linkTarget;                                  // the launcher, or the bundle
  std::vector<std::pair<std::string, std::string>> lines;  // key, value (unescaped)
  std::vector<std::pair<std::string, std::string>> icons;  // relative place, source
  std::vector<std::string> types;                          // MIME types and schemes
};

// With an opener, Exec names it and the link to the bundle (which it opens), and TryExec
// the bundle's launcher through that link, so that the entry goes when the bundle does.
bool PlanEntry(const PKLBundle& inBundle, const std::string& inData,
               const std::optional<std::string>& inOpener, EntryPlan& outPlan,
               CFailure& outFailure) {
  const std::string& bundle = inBundle.bundlePath();
  std::optional<std::string> id = inBundle.bundleIdentifier();
  if (!id) {
    outFailure = Refusal(bundle +
                         " has no CFBundleIdentifier, which names its menu entry; make it again "
                         "with --id");
    return false;
  }
  if (!IsPKLDesktopIdentifier(*id)) {
    outFailure = Refusal(bundle + ": CFBundleIdentifier " + *id +
                         " cannot name a menu entry (letters, digits, '.', '_' and '-' only)");
    return false;
  }
  outPlan.id = *id;
  outPlan.bundlePath = bundle;
  std::optional<std::string> executable = inBundle.executablePath();
  if (!executable) {
    struct statvfs mount;
    if (statvfs(bundle.c_str(), &mount) == 0 && (mount.f_flag & ST_NOEXEC) != 0)
      outFailure = Refusal(bundle +
                           " lies on a file system mounted noexec, which forbids running anything "
                           "on it: move the bundle to another place, or mount it without noexec");
    else
      outFailure = Refusal(bundle + ": no launcher in the bundle");
    return false;
  }
  outPlan.linkTarget = inOpener ? bundle : *executable;
  const Places places{*id};
  const std::string link = Path(inData, places.link());
  if (!CheckText("the bundle's path " + bundle, bundle, outFailure) ||
      !CheckText("the link's path " + link, link, outFailure) ||
      (inOpener && !CheckText("the opener's path " + *inOpener, *inOpener, outFailure)))
    return false;

  auto& lines = outPlan.lines;
  lines.emplace_back("Type", "Application");
  lines.emplace_back("Version", "1.4");
  const std::string name = inBundle.bundleName();
  if (!CheckText("CFBundleName", name, outFailure)) return false;
  lines.emplace_back("Name", name);
  const auto tables = inBundle.infoPlistTables();
  auto localised = [&](const char* inEntryKey, const char* inInfoKey) {
    for (const auto& [language, table] : tables) {
      std::optional<std::string> value = table.lookup(inInfoKey);
      if (!value || value->empty() || !IsPKLEntryLocale(language)) continue;
      if (!CheckText(language + ".lproj " + inInfoKey, *value, outFailure)) return false;
      lines.emplace_back(std::string(inEntryKey) + "[" + language + "]", *value);
    }
    return true;
  };
  if (!localised("Name", PKLBundleLayout::kNameKey)) return false;
  if (auto comment = inBundle.objectForInfoDictionaryKey(PKLBundleLayout::kCommentKey)) {
    if (!CheckText("PKLComment", *comment, outFailure)) return false;
    if (!comment->empty()) lines.emplace_back("Comment", *comment);
  }
  if (!localised("Comment", PKLBundleLayout::kCommentKey)) return false;

  std::vector<std::string> types =
      inBundle.arrayForInfoDictionaryKey(PKLBundleLayout::kMimeTypesKey)
          .value_or(std::vector<std::string>{});
  bool urls = false;
  for (const std::string& type : types) {
    if (!IsPKLMimeType(type)) {
      outFailure = Refusal(bundle + ": PKLMimeTypes holds " + type + ", which is not a MIME type");
      return false;
    }
    urls = urls || type.starts_with("x-scheme-handler/");
  }
  const std::string command =
      inOpener ? PKLExecArgument(*inOpener) + " " + PKLExecArgument(link) : PKLExecArgument(link);
  lines.emplace_back("Exec", command + (urls ? " %U" : " %F"));
  const bool inside = executable->starts_with(bundle + "/");
  lines.emplace_back("TryExec",
                     inOpener && inside ? link + executable->substr(bundle.size()) : link);

  if (std::optional<std::string> icon = inBundle.iconFileName()) {
    PKLIconImage image;
    if (!ReadBundleImage(inBundle, *icon, image, outFailure)) return false;
    if (image.kind == PKLIconImage::Kind::svg) {
      outPlan.icons.emplace_back(places.svgIcon(), *icon);
    } else {
      std::set<int> sizes;
      for (const auto& [size, name] : inBundle.iconSizeFiles()) {
        PKLIconImage made;
        if (!ReadBundleImage(inBundle, name, made, outFailure)) return false;
        if (made.width != size || made.height != size) continue;
        outPlan.icons.emplace_back(places.pngIcon(size), name);
        sizes.insert(size);
      }
      const int side = std::max(image.width, image.height);
      if (!sizes.count(side)) outPlan.icons.emplace_back(places.pngIcon(side), *icon);
    }
    lines.emplace_back("Icon", *id);
  }

  std::vector<std::string> categories =
      inBundle.arrayForInfoDictionaryKey(PKLBundleLayout::kCategoriesKey)
          .value_or(std::vector<std::string>{});
  for (const std::string& category : categories) {
    if (!IsPKLMainCategory(category)) {
      outFailure =
          Refusal(bundle + ": PKLCategories holds " + category + ", which is not a main category");
      return false;
    }
  }
  if (!categories.empty())
    lines.emplace_back("Categories", JoinList(PKLCompleteCategories(categories)));
  if (!types.empty()) lines.emplace_back("MimeType", JoinList(types));
  outPlan.types = types;
  const bool terminal =
      inBundle.boolForInfoDictionaryKey(PKLBundleLayout::kTerminalKey).value_or(false);
  lines.emplace_back("Terminal", terminal ? "true" : "false");
  // The program's own class where the bundle records one, else the launcher's windows'.
  std::optional<std::string> windowClass =
      inBundle.objectForInfoDictionaryKey(PKLBundleLayout::kWindowClassKey);
  if (windowClass && !IsPKLWindowClass(*windowClass)) {
    outFailure = Refusal(bundle + ": PKLWindowClass " + *windowClass + " is not a window class");
    return false;
  }
  lines.emplace_back("StartupWMClass", windowClass.value_or(*id));
  lines.emplace_back(kBundleKey, bundle);
  return true;
}

std::string EntryText(const std::vector<std::pair<std::string, std::string>>& inLines) {
  std::string text = "[Desktop Entry]\n";
  for (const auto& [key, value] : inLines) {
    // Exec is escaped as an argument already; the line's own escaping comes on top.
    text += key + "=" + PKLEntryValue(value) + "\n";
  }
  return text;
}

// The bundle at the operand, as the launcher reads it, with its real path.
CResult<std::unique_ptr<PKLBundle>> OpenDesktopBundle(const std::string& inPath) {
  std::unique_ptr<char, decltype(&std::free)> real(realpath(inPath.c_str(), nullptr), &std::free);
  return PKLOpenGivenBundle(real ? std::string(real.get()) : inPath);
}

// Whether the bundle recorded in an entry is still there under that identifier.
bool BundleStillThere(const std::string& inPath, const std::string& inId) {
  std::unique_ptr<PKLBundle> bundle = PKLBundle::bundleWithPath(inPath);
  return bundle && bundle->bundleIdentifier() == inId;
}

// Removes the recorded folders that are empty now, deepest first; a cache that add
// made goes first when it holds nothing any more.
void RemoveFolders(const std::string& inData, const std::map<std::string, std::string>& inEntry) {
  for (const std::string& cache : Recorded(inEntry, kCachesKey)) {
    if (cache != kMimeCache) continue;
    CResult<std::string> text = PKLReadBundleText(Path(inData, cache), kPKLDesktopEntryLimit);
    if (!text) continue;
    // The cache tool writes its header alone when no entry has a type left.
    constexpr std::string_view kHeader = "[MIME Cache]";
    if (text->starts_with(kHeader)) text->erase(0, kHeader.size());
    if (text->find_first_not_of(" \t\r\n") == std::string::npos)
      unlink(Path(inData, cache).c_str());
  }
  std::vector<std::string> folders = Recorded(inEntry, kFoldersKey);
  std::sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
    return std::count(a.begin(), a.end(), '/') + (a != ".") >
           std::count(b.begin(), b.end(), '/') + (b != ".");
  });
  for (const std::string& folder : folders)
    if (IsOwnFolder(folder))  // only when empty
      rmdir((folder == "." ? inData : Path(inData, folder)).c_str());
}

// An entry no larger than remove and list read.
bool CheckEntrySize(const std::string& inText, CFailure& outFailure) {
  if (inText.size() <= kPKLDesktopEntryLimit) return true;
  outFailure =
      Refusal("the menu entry would be " + std::to_string(inText.size()) +
              " bytes, more than the 1 MiB that desktop remove and list read; the bundle's "
              "names and comments (CFBundleName, PKLComment and their translations) are too long");
  return false;
}

// An Icon value as the desktop looks it up: a name without a picture's extension.
std::string IconName(std::string inValue) {
  if (inValue.starts_with("/")) return inValue;
  for (const char* extension : {".png", ".svg", ".xpm"})
    if (inValue.ends_with(extension)) return inValue.substr(0, inValue.size() - 4);
  return inValue;
}

// What only --force lets an entry take from the applications the desktop has: the
// identifier of a system entry (the user's entry would stand for it), an icon name another
// entry shows (the bundle's icon would replace it), and a type or scheme that another
// application opens (the entry would open it instead).
bool CheckClaims(const PKLDesktopPlaces& inDesktop,
                 const std::vector<PKLDesktopApplications>& inApplications, const EntryPlan& inPlan,
                 CFailure& outFailure) {
  const std::string desktopId = inPlan.id + ".desktop";
  for (std::size_t i = 1; i < inApplications.size(); ++i) {
    auto found = inApplications[i].entries.find(desktopId);
    if (found == inApplications[i].entries.end()) continue;
    outFailure = Refusal(found->second.path + " is the system's entry " + desktopId +
                         ", which the menu entry of " + inPlan.bundlePath +
                         " would stand for; use --force to add it all the same");
    return false;
  }
  if (!inPlan.icons.empty()) {
    for (std::size_t i = 0; i < inApplications.size(); ++i) {
      for (const auto& [name, entry] : inApplications[i].entries) {
        if ((i == 0 && name == desktopId) || !entry.keys) continue;
        auto icon = entry.keys->find("Icon");
        if (icon == entry.keys->end() || IconName(icon->second) != inPlan.id) continue;
        outFailure =
            Refusal(entry.path + " shows the icon " + inPlan.id + ", which the icon of " +
                    inPlan.bundlePath + " would replace; use --force to add it all the same");
        return false;
      }
    }
  }
  const PKLMimeDefaults defaults(inDesktop, inApplications);
  const PKLMimeClaim claim{desktopId, inPlan.types};
  for (const std::string& type : inPlan.types) {
    const std::string now = defaults.defaultFor(type);
    if (now.empty() || now == desktopId || defaults.defaultFor(type, &claim) == now) continue;
    outFailure = Refusal(type + " opens with " + now + ", and the menu entry of " +
                         inPlan.bundlePath + " would open it instead; use --force to let it");
    return false;
  }
  return true;
}

// The kept payloads of the removed entry's bundle, except those in use. Nothing is made
// for it: without the user's cache folder there is nothing to remove (entries kept in the
// temporary directory's fallback go with a later sweep).
void ClearKeptPayloads(PKLMenuRemoval& ioRemoval) {
  const PKLCacheEnvironment environment = PKLCacheEnvironment::current();
  std::optional<std::string> folder = PKLUserCacheFolderPath(environment);
  if (!folder || !PKLEntryExists(*folder)) return;
  CResult<PKLFolderPlace> cache = PKLUserCacheFolder(environment);
  if (!cache) return;
  PKLCacheSelection selection;
  selection.bundlePath = ioRemoval.bundlePath;
  CResult<PKLCacheClearing> clearing = PKLClearCache(*cache, selection);
  if (!clearing) return;
  ioRemoval.keptPayloadsRemoved = clearing->removed;
  ioRemoval.inUse = clearing->inUse;
}

}  // namespace

std::string PKLMenuEntryLink(const std::string& inIdentifier) {
  return Places{inIdentifier}.link();
}

CResult<std::string> PKLAddMenuEntry(const PKLMenuAddition& inAddition) {
  CResult<PKLDesktopPlaces> desktop = PKLFindDesktopPlaces();
  if (!desktop) return desktop.failure();
  const std::string& data = desktop->dataHome;
  CResult<std::unique_ptr<PKLBundle>> opened = OpenDesktopBundle(inAddition.bundle);
  if (!opened) return opened.failure();
  const PKLBundle& bundle = **opened;
  CFailure failure;
  EntryPlan plan;
  if (!PlanEntry(bundle, data, inAddition.opener, plan, failure)) return failure;
  const Places places{plan.id};
  const std::string entryPath = Path(data, places.entry());
  const bool force = inAddition.force;

  // Whose the entry there is: ours to rewrite, a bundle's that is gone (moved), or
  // another's, which only --force replaces.
  std::map<std::string, std::string> old;
  CFailure unread;
  if (auto keys = ReadEntryFile(entryPath, unread); keys || unread.error != ENOENT) {
    auto owner = keys ? keys->find(kBundleKey) : decltype(keys->end()){};
    const bool ours = keys && owner != keys->end();
    if (!force) {
      if (!ours)
        return Refusal(entryPath +
                       " exists and was not written by pklpack; use --force to replace it");
      if (owner->second != plan.bundlePath && BundleStillThere(owner->second, plan.id))
        return Refusal(entryPath + " belongs to the bundle " + owner->second +
                       "; use --force to give it to " + plan.bundlePath);
    }
    if (ours) old = *keys;
  }
  const std::vector<PKLDesktopApplications> applications = PKLReadDesktopApplications(*desktop);
  if (!force && !CheckClaims(*desktop, applications, plan, failure)) return failure;
  // The record: what this add writes, and what this and earlier adds made; the folders
  // and caches other entries of ours made too, so that the last one removed takes them.
  std::vector<std::string> written;
  for (const auto& [relative, source] : plan.icons) written.push_back(relative);
  written.push_back(places.link());
  std::set<std::string> folders, caches;
  auto inherit = [&](const std::map<std::string, std::string>& inEntry) {
    for (const std::string& folder : Recorded(inEntry, kFoldersKey))
      if (IsOwnFolder(folder) && PKLIsDirectory(Path(data, folder))) folders.insert(folder);
    for (const std::string& cache : Recorded(inEntry, kCachesKey))
      if (cache == kMimeCache) caches.insert(cache);
  };
  inherit(old);
  for (const auto& [name, entry] : applications.front().entries)
    if (entry.keys && entry.keys->count(kBundleKey)) inherit(*entry.keys);
  if (!plan.types.empty() && !PKLFileExists(Path(data, kMimeCache))) caches.insert(kMimeCache);
  auto record = [&](const std::vector<std::string>& inWritten,
                    const std::vector<std::string>& inMade) {
    std::set<std::string> made(folders);
    made.insert(inMade.begin(), inMade.end());
    std::vector<std::pair<std::string, std::string>> lines = plan.lines;
    lines.emplace_back(kFilesKey, JoinList(inWritten));
    lines.emplace_back(kFoldersKey, JoinList(std::vector<std::string>(made.begin(), made.end())));
    if (!caches.empty())
      lines.emplace_back(kCachesKey,
                         JoinList(std::vector<std::string>(caches.begin(), caches.end())));
    return EntryText(lines);
  };
  // remove and list read no larger entry: say so before anything is written.
  std::vector<std::string> missing;
  for (const std::string& relative : written)
    for (std::string folder = relative.substr(0, relative.rfind('/'));;) {
      if (!PKLIsDirectory(Path(data, folder))) missing.push_back(folder);
      if (folder.find('/') == std::string::npos) break;
      folder.resize(folder.rfind('/'));
    }
  if (!PKLIsDirectory(Path(data, "applications"))) missing.push_back("applications");
  if (!PKLIsDirectory(data)) missing.push_back(".");
  if (!CheckEntrySize(record(written, missing), failure)) return failure;

  Writer writer(data);
  for (const auto& [relative, source] : plan.icons) {
    if (!writer.makeFolders(relative.substr(0, relative.rfind('/')), failure) ||
        !writer.writeFile(
            relative, [&](int inFd) { return CopyBundleFile(bundle, source, inFd, failure); },
            failure))
      return failure;
  }
  if (!writer.makeFolders("veltopkl/bin", failure) ||
      !writer.writeLink(places.link(), plan.linkTarget, failure) ||
      !writer.makeFolders("applications", failure))
    return failure;
  const std::string text = record(writer.written(), writer.madeFolders());
  if (!CheckEntrySize(text, failure) ||
      !writer.writeFile(
          places.entry(), [&](int inFd) { return WriteAll(inFd, text); }, failure))
    return failure;
  writer.commit();

  // Files an earlier add wrote that this one did not (an icon of another size).
  for (const std::string& file : Recorded(old, kFilesKey)) {
    if (places.isOwnFile(file) &&
        std::find(writer.written().begin(), writer.written().end(), file) == writer.written().end())
      unlink(Path(data, file).c_str());
  }
  RefreshCaches(data, !plan.types.empty() || old.count("MimeType"));
  return entryPath;
}

CResult<PKLMenuRemoval> PKLRemoveMenuEntry(const std::string& inOperand) {
  CResult<PKLDesktopPlaces> desktop = PKLFindDesktopPlaces();
  if (!desktop) return desktop.failure();
  const std::string& data = desktop->dataHome;
  // A bundle (a folder, or a one-file bundle); anything else is an identifier.
  std::string id = inOperand, bundlePath;
  if (PKLBundle::bundleWithPath(inOperand)) {
    CResult<std::unique_ptr<PKLBundle>> bundle = OpenDesktopBundle(inOperand);
    if (!bundle) return bundle.failure();
    std::optional<std::string> identifier = (*bundle)->bundleIdentifier();
    if (!identifier)
      return Refusal(inOperand + " has no CFBundleIdentifier, so it has no menu entry");
    id = *identifier;
    bundlePath = (*bundle)->bundlePath();
  }
  if (!IsPKLDesktopIdentifier(id))
    return Refusal(id + " is neither a bundle nor an identifier of a menu entry");
  const Places places{id};
  PKLMenuRemoval removal;
  removal.entryPath = Path(data, places.entry());
  CFailure unread;
  auto keys = ReadEntryFile(removal.entryPath, unread);
  if (!keys) return unread.error == ENOENT ? Refusal("no menu entry " + removal.entryPath) : unread;
  auto owner = keys->find(kBundleKey);
  if (owner == keys->end())
    return Refusal(removal.entryPath +
                   " was not written by pklpack desktop add; it is left as it is");
  if (!bundlePath.empty() && owner->second != bundlePath)
    return Refusal(removal.entryPath + " belongs to the bundle " + owner->second + ", not to " +
                   bundlePath);
  for (const std::string& file : Recorded(*keys, kFilesKey))
    if (places.isOwnFile(file)) unlink(Path(data, file).c_str());
  if (unlink(removal.entryPath.c_str()) != 0)
    return CFailure(CFailureKind::system, errno, removal.entryPath);
  RefreshCaches(data, keys->count("MimeType") != 0);
  RemoveFolders(data, *keys);
  removal.bundlePath = owner->second;
  ClearKeptPayloads(removal);
  return removal;
}

CResult<std::vector<PKLMenuListing>> PKLListMenuEntries() {
  CResult<PKLDesktopPlaces> desktop = PKLFindDesktopPlaces();
  if (!desktop) return desktop.failure();
  const std::string folder = Path(desktop->dataHome, "applications");
  std::vector<PKLMenuListing> listings;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (!dir) {
    if (errno == ENOENT) return listings;
    return CFailure(CFailureKind::system, errno, folder);
  }
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name.size() > 8 && name.ends_with(".desktop")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    CFailure unread;
    auto keys = ReadEntryFile(Path(folder, name), unread);
    if (!keys || !keys->count(kBundleKey)) continue;
    PKLMenuListing listing;
    listing.identifier = name.substr(0, name.size() - 8);
    listing.bundlePath = (*keys)[kBundleKey];
    listing.bundleGone = !BundleStillThere(listing.bundlePath, listing.identifier);
    listings.push_back(std::move(listing));
  }
  return listings;
}

std::optional<std::string> PKLMenuEntryFor(const std::string& inBundlePath,
                                           const std::string& inIdentifier) {
  if (!IsPKLDesktopIdentifier(inIdentifier)) return std::nullopt;
  CResult<PKLDesktopPlaces> desktop = PKLFindDesktopPlaces();
  if (!desktop) return std::nullopt;
  const std::string entryPath = Path(desktop->dataHome, Places{inIdentifier}.entry());
  CFailure unread;
  auto keys = ReadEntryFile(entryPath, unread);
  if (!keys) return std::nullopt;
  auto owner = keys->find(kBundleKey);
  if (owner == keys->end() || owner->second != inBundlePath) return std::nullopt;
  return entryPath;
}

}  // namespace veltomark_pkl
