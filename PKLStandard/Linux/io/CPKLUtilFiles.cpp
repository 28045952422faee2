// File and folder operations. Every walk works on directory descriptors (openat,
// mkdirat, unlinkat), so nothing here changes or depends on the process's current
// folder beyond resolving a relative argument once, and any thread may call.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "PKLStandard/Common/CStartThread.h"
#include "PKLStandard/Linux/CPKLUtil.h"
#include "PKLStandard/Linux/io/CFolderEntries.h"
#include "PKLStandard/Linux/io/CMakeFolders.h"
#include "PKLStandard/Linux/io/CPath.h"
#include "PKLStandard/Linux/io/CTreeCopy.h"
#include "PKLStandard/Linux/io/CUniqueFd.h"

namespace veltomark_pkl {

namespace {

// A path split into the folder that holds the item and the item's own name.
struct Location {
  std::string parent;  // "." for a bare name
  std::string name;    // empty for the root folder
};

Location Split(const std::string& inPath) {
  const std::string parent = PKLPathDeletingLastComponent(inPath);
  const std::string name = PKLPathLastComponent(inPath);
  return {parent.empty() ? "." : parent, name == "/" ? "" : name};
}

// The parent folder as the destination's parents are made: empty for a bare name.
std::string ParentOf(const std::string& inPath) {
  if (inPath.find('/') == std::string::npos) return "";
  return Split(inPath).parent;
}

CUniqueFd OpenFolderPath(const std::string& inPath) {
  return CUniqueFd(open(inPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// Identifies the mounted file system a descriptor lies on. Bind mounts of one file
// system share a device number, so the mount id decides where the kernel has one.
struct MountIdentity {
  dev_t device = 0;
  std::uint64_t mount = 0;
  bool operator==(const MountIdentity&) const = default;
};

std::optional<MountIdentity> MountOf(int inFd) {
  struct statx info;
  if (statx(inFd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &info) != 0)
    return std::nullopt;
  MountIdentity identity;
  identity.device = makedev(info.stx_dev_major, info.stx_dev_minor);
  if (info.stx_mask & STATX_MNT_ID) identity.mount = info.stx_mnt_id;
  return identity;
}

// Removal. A symbolic link is always removed as a link: the walk never resolves a
// name it removes, opening each folder relative to its parent's descriptor with
// O_NOFOLLOW | O_DIRECTORY, so a link (or a folder swapped for a link while the walk
// runs) fails to open instead of leading the walk into its target. A folder on
// another mounted file system is not entered: its removal fails and its content
// stays.
bool RemoveAt(int inParent, const std::string& inName, const MountIdentity& inParentMount,
              unsigned char inType, int inDepth);
CUniqueFd OpenFolderToEmpty(int inParent, const std::string& inName);

// Removing a large tree is bound by the file system's work per item, not by the
// processor: the first levels of a tree with many folders are shared out among a
// few threads, each removing whole subtrees under the same rules. Small trees, and
// the levels below, go on the calling thread; the sharing happens once per removal,
// at the first of the top levels with enough folders. inDepth counts the levels
// below the item the removal started at.
constexpr int kParallelLevels = 4;
constexpr std::size_t kFoldersForThreads = 4;
constexpr unsigned kMaxRemovalThreads = 8;
thread_local bool t_SharingRemoval = false;

void RemoveFoldersInParallel(int inFolder, const MountIdentity& inMount, int inDepth,
                             const std::vector<const CFolderEntry*>& inFolders) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    const bool sharing = std::exchange(t_SharingRemoval, true);
    for (std::size_t i; (i = next.fetch_add(1)) < inFolders.size();)
      RemoveAt(inFolder, inFolders[i]->name, inMount, inFolders[i]->type, inDepth);
    t_SharingRemoval = sharing;
  };
  std::size_t wanted = std::min<std::size_t>(inFolders.size(), kMaxRemovalThreads);
  wanted = std::min<std::size_t>(wanted, std::max(2u, std::thread::hardware_concurrency()));
  std::vector<std::thread> threads;
  // Without more threads to be had, the ones there are and this one do the work.
  while (threads.size() + 1 < wanted)
    if (!CTryAddThread(threads, work)) break;
  work();
  for (std::thread& thread : threads) thread.join();
}

// Below the first levels, a folder's descriptor is closed before the walk enters one
// of its subfolders, and opened again through the subfolder's ".." once that is
// emptied, so the walk holds a bounded number of descriptors however deep the tree
// goes. The folder reached through ".." must be the one left (same device and inode):
// a subfolder moved elsewhere while the walk was in it ends the walk there, and what
// is left stays.
constexpr int kLevelsKeptOpen = 8;

struct FolderIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FolderIdentity&) const = default;
};

std::optional<FolderIdentity> IdentityOf(int inFd) {
  struct stat info;
  if (fstat(inFd, &info) != 0) return std::nullopt;
  return FolderIdentity{info.st_dev, info.st_ino};
}

// One folder on the way down: its name in the folder above, what it is, and the
// subfolders it still holds. Making one removes the folder's other entries.
struct DeepLevel {
  std::string name;
  FolderIdentity identity;
  std::vector<std::string> folders;
};

std::optional<DeepLevel> EnterLevel(int inFolder, std::string inName) {
  std::optional<FolderIdentity> identity = IdentityOf(inFolder);
  if (!identity) return std::nullopt;
  DeepLevel level{std::move(inName), *identity, {}};
  std::optional<std::vector<CFolderEntry>> entries = ReadFolderEntries(inFolder);
  if (!entries) return level;
  for (CFolderEntry& entry : *entries) {
    if (entry.type != DT_DIR) {
      if (unlinkat(inFolder, entry.name.c_str(), 0) == 0) continue;
      if (entry.type != DT_UNKNOWN || errno != EISDIR) continue;
    }
    level.folders.push_back(std::move(entry.name));
  }
  return level;
}

void RemoveContentsDeep(int inTop, const MountIdentity& inMount) {
  std::vector<DeepLevel> path;
  if (std::optional<DeepLevel> top = EnterLevel(inTop, "")) path.push_back(std::move(*top));
  CUniqueFd below;  // the folder at the end of the path when that is not inTop
  auto current = [&] { return below.IsValid() ? below.Get() : inTop; };
  while (!path.empty()) {
    if (!path.back().folders.empty()) {
      std::string name = std::move(path.back().folders.back());
      path.back().folders.pop_back();
      CUniqueFd folder = OpenFolderToEmpty(current(), name);
      std::optional<MountIdentity> mount;
      if (folder.IsValid() && (mount = MountOf(folder.Get())) && *mount == inMount) {
        if (std::optional<DeepLevel> level = EnterLevel(folder.Get(), name)) {
          path.push_back(std::move(*level));
          below = std::move(folder);
          continue;
        }
      }
      if (!folder.IsValid() || (mount && *mount == inMount))
        unlinkat(current(), name.c_str(), AT_REMOVEDIR);
      continue;
    }
    const std::string name = std::move(path.back().name);
    path.pop_back();
    if (path.empty()) return;
    if (path.size() == 1) {
      below.Reset();
    } else {
      CUniqueFd up(openat(below.Get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      std::optional<FolderIdentity> identity;
      if (!up.IsValid() || !(identity = IdentityOf(up.Get())) ||
          !(*identity == path.back().identity))
        return;
      below = std::move(up);
    }
    unlinkat(current(), name.c_str(), AT_REMOVEDIR);
  }
}

void RemoveContents(int inFolder, const MountIdentity& inMount, int inDepth) {
  if (inDepth >= kLevelsKeptOpen) {
    RemoveContentsDeep(inFolder, inMount);
    return;
  }
  std::optional<std::vector<CFolderEntry>> entries = ReadFolderEntries(inFolder);
  if (!entries) return;
  std::vector<const CFolderEntry*> folders;
  for (const CFolderEntry& entry : *entries) {
    if (inDepth < kParallelLevels && !t_SharingRemoval && entry.type == DT_DIR)
      folders.push_back(&entry);
    else
      RemoveAt(inFolder, entry.name, inMount, entry.type, inDepth + 1);
  }
  if (folders.size() >= kFoldersForThreads) {
    RemoveFoldersInParallel(inFolder, inMount, inDepth + 1, folders);
    return;
  }
  for (const CFolderEntry* entry : folders)
    RemoveAt(inFolder, entry->name, inMount, entry->type, inDepth + 1);
}

// A folder the caller owns but whose own bits forbid listing or changing it (an
// archive may carry 0555 or 0000 folders) could never be emptied; since it is about
// to go, its owner is given read, write and search on it first. The mode is changed
// through /proc/self/fd of an O_PATH | O_NOFOLLOW descriptor, so a link swapped in
// under the name is never followed.
bool GrantOwnerAccess(int inParent, const std::string& inName) {
  CUniqueFd path(openat(inParent, inName.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info;
  if (!path.IsValid() || fstat(path.Get(), &info) != 0 || info.st_uid != geteuid()) return false;
  if ((info.st_mode & S_IRWXU) == S_IRWXU) return true;
  const std::string link = "/proc/self/fd/" + std::to_string(path.Get());
  return chmod(link.c_str(), (info.st_mode & 07777) | S_IRWXU) == 0;
}

CUniqueFd OpenFolderToEmpty(int inParent, const std::string& inName) {
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  CUniqueFd folder(openat(inParent, inName.c_str(), flags));
  if (!folder.IsValid() && errno == EACCES && GrantOwnerAccess(inParent, inName))
    folder.Reset(openat(inParent, inName.c_str(), flags));
  if (folder.IsValid() && geteuid() != 0) {
    struct stat info;
    if (fstat(folder.Get(), &info) == 0 && info.st_uid == geteuid() &&
        (info.st_mode & S_IRWXU) != S_IRWXU)
      fchmod(folder.Get(), (info.st_mode & 07777) | S_IRWXU);
  }
  return folder;
}

bool RemoveAt(int inParent, const std::string& inName, const MountIdentity& inParentMount,
              unsigned char inType, int inDepth) {
  if (inType != DT_DIR) {
    if (unlinkat(inParent, inName.c_str(), 0) == 0) return true;
    if (inType != DT_UNKNOWN || errno != EISDIR) return false;
  }
  CUniqueFd folder = OpenFolderToEmpty(inParent, inName);
  if (folder.IsValid()) {
    std::optional<MountIdentity> mount = MountOf(folder.Get());
    if (!mount || !(*mount == inParentMount)) return false;
    RemoveContents(folder.Get(), *mount, inDepth);
  }
  return unlinkat(inParent, inName.c_str(), AT_REMOVEDIR) == 0;
}

// The folder that holds the item a path names, opened, with the file system it lies
// on. Nothing for the root folder or a path ending in "." or "..": neither names an
// item that a folder holds; rmdir refuses them, and walking them would empty the
// wrong folder.
struct Parent {
  CUniqueFd folder;
  MountIdentity mount;
  std::string name;
};

std::optional<Parent> OpenParent(const std::string& inPath) {
  Location where = Split(inPath);
  if (where.name.empty() || where.name == "." || where.name == "..") return std::nullopt;
  CUniqueFd folder = OpenFolderPath(where.parent);
  if (!folder.IsValid()) return std::nullopt;
  std::optional<MountIdentity> mount = MountOf(folder.Get());
  if (!mount) return std::nullopt;
  return Parent{std::move(folder), *mount, where.name};
}

bool RemovePath(const std::string& inPath) {
  std::optional<Parent> parent = OpenParent(inPath);
  struct stat info;
  if (!parent ||
      fstatat(parent->folder.Get(), parent->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    return false;
  return RemoveAt(parent->folder.Get(), parent->name, parent->mount,
                  S_ISDIR(info.st_mode) ? DT_DIR : DT_REG, 0);
}

bool EmptyPath(const std::string& inPath) {
  std::optional<Parent> parent = OpenParent(inPath);
  if (!parent) return false;
  CUniqueFd folder = OpenFolderToEmpty(parent->folder.Get(), parent->name);
  if (!folder.IsValid()) return false;
  std::optional<MountIdentity> mount = MountOf(folder.Get());
  if (!mount || !(*mount == parent->mount)) return false;
  RemoveContents(folder.Get(), *mount, 0);
  std::optional<std::vector<CFolderEntry>> left = ReadFolderEntries(folder.Get());
  return left && left->empty();
}

// Whether the folder inFolder, or a folder above it, is the item described by
// inItem. Walks up through ".." to the root.
bool IsAtOrBelow(CUniqueFd inFolder, const struct stat& inItem) {
  struct stat here;
  while (inFolder.IsValid() && fstat(inFolder.Get(), &here) == 0) {
    if (here.st_dev == inItem.st_dev && here.st_ino == inItem.st_ino) return true;
    CUniqueFd up(openat(inFolder.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat above;
    if (!up.IsValid() || fstat(up.Get(), &above) != 0 ||
        (above.st_dev == here.st_dev && above.st_ino == here.st_ino))
      return false;
    inFolder = std::move(up);
  }
  return false;
}

// The nearest folder of the path or above it that exists, as a descriptor.
CUniqueFd NearestExistingFolder(std::string inPath) {
  for (;;) {
    CUniqueFd folder = OpenFolderPath(inPath.empty() ? "." : inPath);
    if (folder.IsValid() || inPath.empty() || inPath == "/") return folder;
    inPath = ParentOf(inPath);
  }
}

// Copy would destroy its own source: the destination is the source, or holds it
// (removing the destination removes the source), or lies inside the source folder
// (the copy would remove part of the source and then walk into itself).
bool CopyWouldHarmSource(const std::string& inSource, const struct stat& inSourceInfo,
                         const std::string& inDestination) {
  struct stat destination;
  if (lstat(inDestination.c_str(), &destination) == 0) {
    if (destination.st_dev == inSourceInfo.st_dev && destination.st_ino == inSourceInfo.st_ino)
      return true;
    if (S_ISDIR(destination.st_mode) &&
        IsAtOrBelow(OpenFolderPath(Split(inSource).parent), destination))
      return true;
  }
  return S_ISDIR(inSourceInfo.st_mode) &&
         IsAtOrBelow(NearestExistingFolder(ParentOf(inDestination)), inSourceInfo);
}

}  // namespace

bool CPKLUtil::DeleteFile(const std::string& inPath) {
  return RemovePath(inPath);
}

bool CPKLUtil::DeleteFolder(const std::string& inPath) {
  return RemovePath(inPath);
}

bool CPKLUtil::EmptyFolder(const std::string& inPath) {
  return EmptyPath(inPath);
}

void CPKLUtil::MakeDirectoryWithIntermediateDirectories(const std::string& inPath) {
  // A relative path is walked from the root folder as well.
  CUniqueFd root = OpenFolderPath("/");
  if (!inPath.empty() && root.IsValid()) MakeFolders(inPath, root.Get());
}

bool CPKLUtil::Copy(const std::string& inSource, const std::string& inDestination) {
  struct stat source;
  bool haveSource = lstat(inSource.c_str(), &source) == 0;
  if (haveSource && CopyWouldHarmSource(inSource, source, inDestination)) return false;
  RemovePath(inDestination);

  // The parents of a relative destination are made where the copy goes: below the
  // current folder.
  std::string parent = ParentOf(inDestination);
  if (!parent.empty()) MakeFolders(parent);
  if (!haveSource) return false;

  Location from = Split(inSource), to = Split(inDestination);
  if (from.name.empty() || to.name.empty() || to.name == "." || to.name == "..") return false;
  CUniqueFd fromFolder = OpenFolderPath(from.parent), toFolder = OpenFolderPath(to.parent);
  if (!fromFolder.IsValid() || !toFolder.IsValid()) return false;
  CTreeCopyOptions options;
  options.specialFiles = true;
  CTreeCopyFailure failure;
  if (CopyTreeAt(fromFolder.Get(), from.name, toFolder.Get(), to.name, options, failure))
    return true;
  // A copy that failed part way leaves nothing behind.
  struct stat made;
  if (fstatat(toFolder.Get(), to.name.c_str(), &made, AT_SYMLINK_NOFOLLOW) == 0) {
    std::optional<MountIdentity> mount = MountOf(toFolder.Get());
    if (mount)
      RemoveAt(toFolder.Get(), to.name, *mount, S_ISDIR(made.st_mode) ? DT_DIR : DT_REG, 0);
  }
  return false;
}

}  // namespace veltomark_pkl
