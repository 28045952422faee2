// The user's language for localised texts, from the locale variables. The first of
// LC_ALL, LC_MESSAGES and LANG that is set and not empty decides, as for every other
// program's messages; "C" and "POSIX" (with or without a code set) name no language.
// Safe on any thread as long as nobody changes the environment meanwhile.
#pragma once

#include <string>
#include <vector>

namespace veltomark_pkl {

// The .lproj names to try, best first: "ja_JP.UTF-8" gives ja_JP, ja, en, Base.
std::vector<std::string> PKLLanguagesForLocale(const char* inLcAll, const char* inLcMessages,
                                               const char* inLang);
// The same for the process's environment.
std::vector<std::string> PKLPreferredLanguages();

}  // namespace veltomark_pkl
