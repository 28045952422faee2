// The freedesktop desktop entry format as the menu entries of bundles are written and read: the
// values a bundle may give (identifier, main categories, MIME types, languages), the escaping of
// values and of Exec arguments, and the reading of the [Desktop Entry] group back (and of the
// groups of the desktop's other key files). Plain functions, any thread.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace veltomark_pkl {

// An identifier that can name an entry, a link and icon files: letters, digits, '.',
// '_' and '-', not beginning with '.' or '-', at most 255 bytes.
bool IsPKLDesktopIdentifier(const std::string& inIdentifier);

// Whether inClass can be a program's window class in an entry's StartupWMClass: printable
// ASCII, not beginning with a space, at most 255 bytes.
bool IsPKLWindowClass(const std::string& inClass);

// Whether inName is one of the menu's main categories (AudioVideo, Development, ...).
bool IsPKLMainCategory(const std::string& inName);
// The categories in the order given, each once, with AudioVideo added where Audio or
// Video asks for it.
std::vector<std::string> PKLCompleteCategories(const std::vector<std::string>& inNames);

// Whether inType is "type/subtype" with a registered top-level type and names made of
// the characters a media type may hold.
bool IsPKLMimeType(const std::string& inType);

// Whether a .lproj folder's name is a locale an entry's keys can carry (ja, pt_BR,
// sr@latin); "Base" and other names are not.
bool IsPKLEntryLocale(const std::string& inName);

// A value as an entry's line holds it: \\, \n, \t, \r escaped, a leading space as \s.
std::string PKLEntryValue(const std::string& inText);
// One argument of Exec: quoted when it holds a reserved character, with '"', '`',
// '$' and '\' escaped inside the quotes and '%' doubled; to be passed through
// PKLEntryValue with the rest of the line.
std::string PKLExecArgument(const std::string& inArgument);

// The keys of the group [inGroup] of a key file's text (an entry, a mimeapps.list, a
// mimeinfo.cache), values unescaped; nothing when the text has no such group.
std::optional<std::map<std::string, std::string>> PKLReadKeyFileGroup(const std::string& inText,
                                                                      const std::string& inGroup);
// The keys of the [Desktop Entry] group of an entry's text.
std::optional<std::map<std::string, std::string>> PKLReadDesktopEntry(const std::string& inText);
// The items of a list value ("a;b;"), empty items left out.
std::vector<std::string> PKLEntryList(const std::string& inValue);

// The most an entry of ours written or read may hold; a larger file is no entry of ours.
constexpr std::size_t kPKLDesktopEntryLimit = 1 << 20;

}  // namespace veltomark_pkl
