/*
 * Collects the desktop entry files under the "applications" folder of each data folder, one map
 * per folder, with the data home first. ReadPKLPackApplications starts a recursive walk for each
 * folder, and the walk reads every entry through ReadPKLPackDesktopFile. Nothing here reports an
 * error: a folder that cannot be opened adds nothing, and an entry that cannot be read stays
 * listed without keys.
 */
#include "tools/pklpack/PKLPackDesktopCatalog.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>

#include "PKLStandard/Linux/io/CReadWholeFile.h"
#include "tools/pklpack/PKLPackDesktopEntry.h"

namespace veltomark_pkl {

namespace {

// Folders deeper than this are not looked into; a desktop's vendor folders are one deep.
constexpr int kDepthLimit = 8;

// Subfolders become part of the key, joined by dashes: vendor/app.desktop is stored as
// "vendor-app.desktop", while its path keeps the slash.
void ReadFolder(const std::string& inFolder, const std::string& inPrefix, int inDepth,
                std::map<std::string, PKLPackEntryFile>& outEntries) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(inFolder.c_str()), closedir);
  if (!dir) return;
  while (dirent* item = readdir(dir.get())) {
    const std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = inFolder + "/" + name;
    // The suffix alone is 8 characters, so a file named just ".desktop" is no entry.
    if (name.size() > 8 && name.ends_with(".desktop")) {
      PKLPackEntryFile entry{path, std::nullopt};
      if (std::optional<std::string> text = ReadPKLPackDesktopFile(path, kPKLPackEntryLimit))
        entry.keys = PKLPackReadEntry(*text);
      // emplace keeps the first of two equal keys, as a-b.desktop and a/b.desktop would give.
      outEntries.emplace(inPrefix + name, std::move(entry));
      continue;
    }
    struct stat st;
    // stat follows symbolic links, so the depth limit is also what ends a loop of linked folders.
    if (inDepth < kDepthLimit && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      ReadFolder(path, inPrefix + name + "-", inDepth + 1, outEntries);
  }
}

}  // namespace

std::optional<std::string> ReadPKLPackDesktopFile(const std::string& inPath, std::size_t inLimit) {
  struct stat st;
  // Checked before opening, since reading a pipe could block.
  if (stat(inPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) > inLimit)
    return std::nullopt;
  std::optional<std::string> text = ReadWholeFile(inPath);
  // The file may have grown since stat, so the limit is applied again to what was read.
  if (text && text->size() > inLimit) return std::nullopt;
  return text;
}

std::vector<PKLPackApplications> ReadPKLPackApplications(const PKLPackDesktopPlaces& inPlaces) {
  std::vector<std::string> dataFolders = {inPlaces.dataHome};
  dataFolders.insert(dataFolders.end(), inPlaces.dataDirs.begin(), inPlaces.dataDirs.end());
  std::vector<PKLPackApplications> folders;
  for (const std::string& data : dataFolders) {
    PKLPackApplications folder{data + "/applications", {}};
    ReadFolder(folder.folder, "", 0, folder.entries);
    folders.push_back(std::move(folder));
  }
  return folders;
}

}  // namespace veltomark_pkl
