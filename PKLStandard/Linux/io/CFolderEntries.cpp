/*
 * Reads a folder through a freshly opened descriptor, handed to a DIR stream that is closed when
 * the function returns.
 */
#include "PKLStandard/Linux/io/CFolderEntries.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace veltomark_pkl {

namespace {

struct DirCloser {
  void operator()(DIR* inDir) const { closedir(inDir); }
};

}  // namespace

std::optional<std::vector<CFolderEntry>> ReadFolderEntries(int inFolder) {
  int copy = openat(inFolder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return std::nullopt;
  std::unique_ptr<DIR, DirCloser> dir(fdopendir(copy));
  // fdopendir takes the descriptor over only on success, so here it is still ours to close.
  if (!dir) {
    int error = errno;
    close(copy);
    errno = error;
    return std::nullopt;
  }
  std::vector<CFolderEntry> entries;
  errno = 0;
  while (dirent* entry = readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") entries.push_back({std::move(name), entry->d_type});
    // readdir returns null at the end and on error alike; only an errno zeroed before the call
    // tells them apart.
    errno = 0;
  }
  if (errno != 0) return std::nullopt;
  return entries;
}

}  // namespace veltomark_pkl
