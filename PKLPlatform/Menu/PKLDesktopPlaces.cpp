/*
 * Works out the desktop's folders and names from environment variables, putting a default in place
 * of each folder variable that gives no absolute path. PKLFindDesktopPlaces takes single folders
 * through its lambda and ':' lists through PathList, which filters both the variable and its
 * default with AbsolutePaths. Only a missing data folder is a failure.
 */
#include "PKLPlatform/Menu/PKLDesktopPlaces.h"

#include <cctype>
#include <cstdlib>

namespace veltomark_pkl {

namespace {

// The absolute paths of a ':' list.
std::vector<std::string> AbsolutePaths(const std::string& inText) {
  std::vector<std::string> paths;
  std::string::size_type at = 0;
  while (at <= inText.size()) {
    std::string::size_type end = inText.find(':', at);
    if (end == std::string::npos) end = inText.size();
    // Testing for an empty item first keeps inText[at] within the text. "/a::b:/c" gives /a and
    // /c.
    if (end > at && inText[at] == '/') paths.push_back(inText.substr(at, end - at));
    at = end + 1;
  }
  return paths;
}

// The variable's paths; inDefault's when it is unset or names none.
std::vector<std::string> PathList(const char* inVariable, const char* inDefault) {
  const char* value = std::getenv(inVariable);
  std::vector<std::string> paths = AbsolutePaths(value ? value : "");
  return paths.empty() ? AbsolutePaths(inDefault) : paths;
}

}  // namespace

CResult<PKLDesktopPlaces> PKLFindDesktopPlaces() {
  PKLDesktopPlaces places;
  const char* home = std::getenv("HOME");
  // A relative HOME counts as none, so no default is built below it.
  const std::string user = home && home[0] == '/' ? home : "";
  auto own = [&](const char* inVariable, const char* inBelowHome) {
    const char* value = std::getenv(inVariable);
    if (value && value[0] == '/') return std::string(value);
    return user.empty() ? std::string() : user + "/" + inBelowHome;
  };
  places.dataHome = own("XDG_DATA_HOME", ".local/share");
  if (places.dataHome.empty()) {
    return CFailure(CFailureKind::system, 0, "",
                    "cannot tell the data folder: XDG_DATA_HOME and HOME are not absolute paths");
  }
  // With an absolute XDG_DATA_HOME but no usable HOME, these two can stay empty without a failure.
  places.configHome = own("XDG_CONFIG_HOME", ".config");
  places.stateHome = own("XDG_STATE_HOME", ".local/state");
  places.dataDirs = PathList("XDG_DATA_DIRS", "/usr/local/share:/usr/share");
  places.configDirs = PathList("XDG_CONFIG_DIRS", "/etc/xdg");
  const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
  std::string name;
  // The closing zero byte is handled like a ':', so the last name is stored before the loop ends:
  // "ubuntu:GNOME" gives ubuntu and gnome.
  for (const char* c = desktops ? desktops : "";; ++c) {
    if (*c == ':' || *c == '\0') {
      if (!name.empty()) places.desktops.push_back(name);
      name.clear();
      if (*c == '\0') break;
    } else {
      name += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    }
  }
  return places;
}

}  // namespace veltomark_pkl
