/*
 * Joins and splits paths purely by their '/' bytes, and asks the kernel about them through stat,
 * lstat and access. The string functions never touch the file system, so "." and ".." are not
 * resolved. Joining, last component and parent share one helper that finds where trailing slashes
 * begin, and both extension functions start from the last component. The queries answer false for
 * an empty path and for a failed call, whatever its errno.
 */
#include "PKLStandard/Linux/io/CPath.h"

#include <sys/stat.h>
#include <unistd.h>

namespace veltomark_pkl {

namespace {

// Stops at 1, so "/" and "///" both keep one slash; an empty path gives 0.
std::string::size_type EndWithoutTrailingSlashes(const std::string& inPath) {
  std::string::size_type end = inPath.size();
  while (end > 1 && inPath[end - 1] == '/') --end;
  return end;
}

}  // namespace

std::string PKLPathByAppendingComponent(const std::string& inBase, const std::string& inComponent) {
  if (inBase.empty()) return inComponent;
  std::string result = inBase.substr(0, EndWithoutTrailingSlashes(inBase));
  std::string::size_type start = 0;
  while (start < inComponent.size() && inComponent[start] == '/') ++start;
  if (result != "/") result += '/';
  result.append(inComponent, start, std::string::npos);
  return result;
}

std::string PKLPathLastComponent(const std::string& inPath) {
  std::string::size_type end = EndWithoutTrailingSlashes(inPath);
  if (end == 1 && inPath[0] == '/') return "/";
  // The search starts before the trailing slashes: "a/b/" has end 3, finds the slash at 1 and
  // returns the one byte at 2.
  std::string::size_type slash = inPath.rfind('/', end == 0 ? 0 : end - 1);
  std::string::size_type start = slash == std::string::npos ? 0 : slash + 1;
  return inPath.substr(start, end - start);
}

std::string PKLPathDeletingLastComponent(const std::string& inPath) {
  std::string::size_type end = EndWithoutTrailingSlashes(inPath);
  if (end == 0) return "";
  std::string::size_type slash = inPath.rfind('/', end - 1);
  if (slash == std::string::npos) return "";
  while (slash > 0 && inPath[slash - 1] == '/') --slash;
  return slash == 0 ? "/" : inPath.substr(0, slash);
}

std::vector<std::string> PKLPathComponents(const std::string& inPath) {
  std::vector<std::string> out;
  std::string::size_type begin = 0;
  while (begin <= inPath.size()) {
    std::string::size_type end = inPath.find('/', begin);
    if (end == std::string::npos) end = inPath.size();
    if (end > begin) out.push_back(inPath.substr(begin, end - begin));
    // Steps past the slash; after the final piece this is size + 1, which ends the loop.
    begin = end + 1;
  }
  return out;
}

std::string PKLPathExtension(const std::string& inPath) {
  std::string last = PKLPathLastComponent(inPath);
  std::string::size_type dot = last.rfind('.');
  // A leading dot counts too: ".profile" has the extension "profile".
  return dot == std::string::npos ? "" : last.substr(dot + 1);
}

std::string PKLPathLastComponentDeletingExtension(const std::string& inPath) {
  std::string last = PKLPathLastComponent(inPath);
  std::string::size_type dot = last.rfind('.');
  return dot == std::string::npos ? last : last.substr(0, dot);
}

bool PKLFileExists(const std::string& inPath) {
  struct stat st;
  return !inPath.empty() && stat(inPath.c_str(), &st) == 0;
}

bool PKLEntryExists(const std::string& inPath) {
  struct stat st;
  return !inPath.empty() && lstat(inPath.c_str(), &st) == 0;
}

bool PKLIsDirectory(const std::string& inPath) {
  struct stat st;
  return !inPath.empty() && stat(inPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PKLIsExecutable(const std::string& inPath) {
  return !inPath.empty() && access(inPath.c_str(), X_OK) == 0;
}

}  // namespace veltomark_pkl
