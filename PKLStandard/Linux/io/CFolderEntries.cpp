#include "PKLStandard/Linux/io/CFolderEntries.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "PKLStandard/Linux/io/CUniqueFd.h"

namespace veltomark_pkl {

std::optional<std::vector<CFolderEntry>> ReadFolderEntries(int inFolder) {
  CUniqueFd copy(openat(inFolder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!copy.IsValid()) return std::nullopt;
  // Read with getdents64 itself: a directory stream would cost four more system calls
  // a folder, and the launch lists a few dozen.
  alignas(dirent64) char buffer[16384];
  std::vector<CFolderEntry> entries;
  while (true) {
    const ssize_t got = getdents64(copy.Get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return entries;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") entries.push_back({std::string(name), entry->d_type});
      at += entry->d_reclen;
    }
  }
}

}  // namespace veltomark_pkl
