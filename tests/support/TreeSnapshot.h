// A snapshot of a folder tree, for showing that a tree was left alone or comparing
// what a copy or an archive round trip kept: type, mode, content, link target,
// modification time, user.* extended attributes and which paths are hard links of
// each other. Links are never followed.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <map>
#include <set>
#include <string>

namespace pkltest {

struct TreeNode {
  mode_t type = 0;
  mode_t mode = 0;
  std::string content;
  std::string link;
  struct timespec mtime = {};
  std::map<std::string, std::string> xattrs;
};

struct TreeSnapshot {
  std::map<std::string, TreeNode> nodes;
  std::set<std::set<std::string>> hardlinks;  // groups of two or more paths
};

// Which properties a comparison looks at; other tools keep less than we do.
struct TreeCompare {
  bool nanoseconds = true;  // else whole seconds
  bool folderTimes = true;  // modification times of folders
  bool linkTimes = true;    // modification times of symbolic links
  bool xattrs = true;
  bool hardlinks = true;
};

// What a plain copy keeps: types, modes, contents, link targets and the files'
// modification times in whole seconds.
constexpr TreeCompare kPlainCopy = {false, false, false, false, false};

// The user.* extended attributes of a path, its links not followed.
std::map<std::string, std::string> UserXattrs(const std::string& inPath);

TreeSnapshot Snapshot(const std::string& inRoot);

// Every difference, one a line; empty when the trees agree.
std::string Differences(const TreeSnapshot& inExpected, const TreeSnapshot& inActual,
                        const TreeCompare& inCompare = {});

}  // namespace pkltest
