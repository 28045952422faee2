/*
 * Turns locale settings into an ordered list of language names without repeats. One setting is
 * chosen, cut down to its language and territory, and followed by the language alone and the fixed
 * fallbacks, so the list is never empty.
 */
#include "PKLPlatform/Bundle/PKLLanguage.h"

#include <algorithm>
#include <cstdlib>

namespace veltomark_pkl {

namespace {

void AddOnce(std::vector<std::string>& ioList, const std::string& inName) {
  if (!inName.empty() && std::find(ioList.begin(), ioList.end(), inName) == ioList.end())
    ioList.push_back(inName);
}

}  // namespace

std::vector<std::string> PKLLanguagesForLocale(const char* inLcAll, const char* inLcMessages,
                                               const char* inLang) {
  std::vector<std::string> languages;
  const char* chosen = nullptr;
  for (const char* value : {inLcAll, inLcMessages, inLang}) {
    // An empty variable counts as unset, but LC_ALL="C" is chosen and hides a LANG of "de_DE".
    if (value && *value) {
      chosen = value;
      break;
    }
  }
  if (chosen) {
    std::string locale(chosen);
    // Cuts the code set and modifier: "sr_RS@latin" becomes "sr_RS".
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale != "C" && locale != "POSIX" && locale.find('/') == std::string::npos) {
      AddOnce(languages, locale);
      // Without an underscore find gives npos, so the whole name comes again and AddOnce drops it.
      AddOnce(languages, locale.substr(0, locale.find('_')));
    }
  }
  AddOnce(languages, "en");
  AddOnce(languages, "Base");
  return languages;
}

std::vector<std::string> PKLPreferredLanguages() {
  return PKLLanguagesForLocale(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                               std::getenv("LANG"));
}

}  // namespace veltomark_pkl
