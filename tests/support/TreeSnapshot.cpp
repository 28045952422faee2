/*
 * Records a folder tree as a map from relative path to the properties of each entry, and compares
 * two such records as text. Snapshot goes through the listing from ListTree, fills one node per
 * entry and then groups the paths that share an inode. Differences works on the two records alone
 * and does not touch the disk, so the tree may be changed or removed between the two steps. Keys
 * are relative to the root, so trees in different places can be compared.
 */
#include "tests/support/TreeSnapshot.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <sstream>
#include <vector>

#include "tests/support/TestSupport.h"

namespace pkltest {

std::map<std::string, std::string> UserXattrs(const std::string& inPath) {
  std::map<std::string, std::string> out;
  // A null buffer asks for the size of the name list. No attributes and a failed call both give an
  // empty map.
  ssize_t length = llistxattr(inPath.c_str(), nullptr, 0);
  if (length <= 0) return out;
  std::vector<char> names(static_cast<size_t>(length));
  length = llistxattr(inPath.c_str(), names.data(), names.size());
  // Each name ends with a zero byte, so the step is its length plus one: "user.a" advances by 7.
  // If the second call fails, length is -1 and the loop never runs.
  for (ssize_t at = 0; at < length;) {
    std::string name = names.data() + at;
    at += static_cast<ssize_t>(name.size()) + 1;
    if (name.rfind("user.", 0) != 0) continue;
    // Linux allows at most 65536 bytes in one attribute value.
    std::vector<char> value(65536);
    ssize_t size = lgetxattr(inPath.c_str(), name.c_str(), value.data(), value.size());
    if (size >= 0) out[name] = std::string(value.data(), static_cast<size_t>(size));
  }
  return out;
}

TreeSnapshot Snapshot(const std::string& inRoot) {
  TreeSnapshot snapshot;
  std::map<std::pair<dev_t, ino_t>, std::set<std::string>> inodes;
  for (std::string rel : ListTree(inRoot)) {
    // Without the slash, a folder in one tree and a file in the other meet under one key and show
    // as a type difference.
    if (!rel.empty() && rel.back() == '/') rel.pop_back();
    std::string path = inRoot + "/" + rel;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    TreeNode node;
    node.type = st.st_mode & S_IFMT;
    node.mode = st.st_mode & 07777;
    node.mtime = st.st_mtim;
    node.xattrs = UserXattrs(path);
    if (S_ISREG(st.st_mode)) {
      node.content = ReadFile(path);
      if (st.st_nlink > 1) inodes[{st.st_dev, st.st_ino}].insert(rel);
    } else if (S_ISLNK(st.st_mode)) {
      std::vector<char> target(static_cast<size_t>(st.st_size) + 1);
      ssize_t n = readlink(path.c_str(), target.data(), target.size());
      node.link.assign(target.data(), static_cast<size_t>(n < 0 ? 0 : n));
    }
    snapshot.nodes[rel] = node;
  }
  // A file whose other links lie outside the tree has one path here and forms no group.
  for (auto& [key, paths] : inodes)
    if (paths.size() > 1) snapshot.hardlinks.insert(paths);
  return snapshot;
}

std::string Differences(const TreeSnapshot& inExpected, const TreeSnapshot& inActual,
                        const TreeCompare& inCompare) {
  std::ostringstream out;
  for (const auto& [path, want] : inExpected.nodes) {
    auto it = inActual.nodes.find(path);
    if (it == inActual.nodes.end()) {
      out << "missing: " << path << "\n";
      continue;
    }
    const TreeNode& got = it->second;
    if (want.type != got.type) {
      out << "type differs: " << path << "\n";
      continue;
    }
    if (want.type != S_IFLNK && want.mode != got.mode)
      out << "mode differs: " << path << " " << std::oct << want.mode << " vs " << got.mode
          << std::dec << "\n";
    if (want.content != got.content) out << "content differs: " << path << "\n";
    if (want.link != got.link) out << "link differs: " << path << "\n";
    bool timed = (want.type != S_IFDIR || inCompare.folderTimes) &&
                 (want.type != S_IFLNK || inCompare.linkTimes);
    if (timed && (want.mtime.tv_sec != got.mtime.tv_sec ||
                  (inCompare.nanoseconds && want.mtime.tv_nsec != got.mtime.tv_nsec)))
      out << "mtime differs: " << path << " " << want.mtime.tv_sec << "." << want.mtime.tv_nsec
          << " vs " << got.mtime.tv_sec << "." << got.mtime.tv_nsec << "\n";
    if (inCompare.xattrs && want.xattrs != got.xattrs) out << "xattrs differ: " << path << "\n";
  }
  for (const auto& [path, node] : inActual.nodes)
    if (!inExpected.nodes.count(path)) out << "unexpected: " << path << "\n";
  if (inCompare.hardlinks && inExpected.hardlinks != inActual.hardlinks)
    out << "hard link groups differ\n";
  return out.str();
}

}  // namespace pkltest
