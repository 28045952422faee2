// Path strings as the launcher handles them: UTF-8 byte strings joined and split by
// '/', plus the few file-system questions the launcher asks about a path. Every
// function is safe on any thread and throws nothing but std::bad_alloc.
#pragma once

#include <string>
#include <vector>

namespace veltomark_pkl {

// inBase and inComponent joined by exactly one '/'; an empty base gives the component.
std::string PKLPathByAppendingComponent(const std::string& inBase, const std::string& inComponent);
// The last component, trailing slashes ignored ("a/b/" gives "b"; "/" gives "/").
std::string PKLPathLastComponent(const std::string& inPath);
// Everything before the last component, without a trailing slash ("a/b" gives "a",
// "/a" gives "/", "a" gives "").
std::string PKLPathDeletingLastComponent(const std::string& inPath);
// The components between the slashes, in order, without empty ones: "/a//b/" and
// "a/b" both give {"a", "b"}; "." and ".." are kept as they stand.
std::vector<std::string> PKLPathComponents(const std::string& inPath);
// The text after the last dot of the last component, or "" when it has no dot.
std::string PKLPathExtension(const std::string& inPath);
// The last component without its extension and the dot before it.
std::string PKLPathLastComponentDeletingExtension(const std::string& inPath);

// Whether anything exists at the path, following a final symbolic link.
bool PKLFileExists(const std::string& inPath);
// Whether anything stands at the path itself: a final symbolic link counts, even one
// that leads nowhere.
bool PKLEntryExists(const std::string& inPath);
// Whether the path names a folder, following a final symbolic link.
bool PKLIsDirectory(const std::string& inPath);
// Whether the current user may execute the file (for a folder: search it).
bool PKLIsExecutable(const std::string& inPath);

}  // namespace veltomark_pkl
