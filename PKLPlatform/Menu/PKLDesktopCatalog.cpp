/*
 * Lists the .desktop files below applications/ of each data folder and parses each one as it is
 * found. PKLReadDesktopApplications starts ReadFolder once per data folder; ReadFolder calls
 * itself for subfolders and reads each file through PKLReadDesktopFile. A file or folder that
 * cannot be read does not stop the walk.
 */
#include "PKLPlatform/Menu/PKLDesktopCatalog.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>

#include "PKLPlatform/Menu/PKLDesktopEntry.h"
#include "PKLStandard/Linux/io/CReadWholeFile.h"

namespace veltomark_pkl {

namespace {

// Folders deeper than this are not looked into; a desktop's vendor folders are one deep.
constexpr int kDepthLimit = 8;

void ReadFolder(const std::string& inFolder, const std::string& inPrefix, int inDepth,
                std::map<std::string, PKLDesktopEntryFile>& outEntries) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(inFolder.c_str()), closedir);
  if (!dir) return;
  while (dirent* item = readdir(dir.get())) {
    const std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = inFolder + "/" + name;
    // The size test leaves out a file named just ".desktop". A folder with a name like x.desktop
    // gets an entry without keys and is not descended into.
    if (name.size() > 8 && name.ends_with(".desktop")) {
      PKLDesktopEntryFile entry{path, std::nullopt};
      if (std::optional<std::string> text = PKLReadDesktopFile(path, kPKLDesktopEntryLimit))
        entry.keys = PKLReadDesktopEntry(*text);
      // An unreadable file is stored too, so its identifier is still found. When two files give
      // the same identifier, the first one read stays.
      outEntries.emplace(inPrefix + name, std::move(entry));
      continue;
    }
    // stat follows links, so the depth limit is also what ends a link leading back to a folder
    // above.
    struct stat st;
    if (inDepth < kDepthLimit && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      ReadFolder(path, inPrefix + name + "-", inDepth + 1, outEntries);
  }
}

}  // namespace

std::optional<std::string> PKLReadDesktopFile(const std::string& inPath, std::size_t inLimit) {
  struct stat st;
  if (stat(inPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) > inLimit)
    return std::nullopt;
  std::optional<std::string> text = ReadWholeFile(inPath);
  // Tested again on the bytes read, since the file can grow after stat.
  if (text && text->size() > inLimit) return std::nullopt;
  return text;
}

std::vector<PKLDesktopApplications> PKLReadDesktopApplications(const PKLDesktopPlaces& inPlaces) {
  std::vector<std::string> dataFolders = {inPlaces.dataHome};
  dataFolders.insert(dataFolders.end(), inPlaces.dataDirs.begin(), inPlaces.dataDirs.end());
  std::vector<PKLDesktopApplications> folders;
  for (const std::string& data : dataFolders) {
    PKLDesktopApplications folder{data + "/applications", {}};
    // A missing folder still gets its element, so index 0 is the user's folder whatever exists.
    ReadFolder(folder.folder, "", 0, folder.entries);
    folders.push_back(std::move(folder));
  }
  return folders;
}

}  // namespace veltomark_pkl
