/*
 * Checks the values meant for a desktop entry, escapes them for writing and parses key files back
 * into maps. PKLEntryValue and PKLReadKeyFileGroup are two halves of one format: what the first
 * escapes the second restores, so a change to one needs the same change in the other. An Exec
 * argument goes through PKLExecArgument first and PKLEntryValue after it. The functions share no
 * state beyond constant tables.
 */
#include "PKLPlatform/Menu/PKLDesktopEntry.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <string_view>

namespace veltomark_pkl {

namespace {

// Compares ranges instead of calling isalnum, so the process locale cannot change what is
// accepted.
bool IsAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

constexpr std::array<std::string_view, 13> kMainCategories = {
    "AudioVideo", "Audio",  "Video",   "Development", "Education", "Game",   "Graphics",
    "Network",    "Office", "Science", "Settings",    "System",    "Utility"};

constexpr std::array<std::string_view, 13> kMediaTypes = {
    "application", "audio",     "chemical", "font",  "image",     "inode",           "message",
    "model",       "multipart", "text",     "video", "x-content", "x-scheme-handler"};

// A media type's or subtype's name (RFC 6838's restricted name).
bool IsMediaName(std::string_view inName) {
  if (inName.empty() || inName.size() > 127 || !IsAsciiAlnum(inName[0])) return false;
  return std::all_of(inName.begin(), inName.end(), [](char c) {
    return IsAsciiAlnum(c) || std::strchr("!#$&^_.+-", c) != nullptr;
  });
}

}  // namespace

// Without '/' and a leading '.', the identifier stays a single visible path component; without a
// leading '-', it cannot be taken for an option on a command line.
bool IsPKLDesktopIdentifier(const std::string& inIdentifier) {
  if (inIdentifier.empty() || inIdentifier.size() > 255 || inIdentifier[0] == '.' ||
      inIdentifier[0] == '-')
    return false;
  return std::all_of(inIdentifier.begin(), inIdentifier.end(),
                     [](char c) { return IsAsciiAlnum(c) || c == '.' || c == '_' || c == '-'; });
}

bool IsPKLWindowClass(const std::string& inClass) {
  if (inClass.empty() || inClass.size() > 255 || inClass.front() == ' ') return false;
  // Bytes from 0x80 up are refused whether char is signed (they are negative) or unsigned (they
  // are above '~').
  return std::all_of(inClass.begin(), inClass.end(), [](char c) { return c >= ' ' && c <= '~'; });
}

bool IsPKLMainCategory(const std::string& inName) {
  return std::find(kMainCategories.begin(), kMainCategories.end(), inName) != kMainCategories.end();
}

// Audio, Video, Audio gives AudioVideo, Audio, Video: the parent goes in just before the first
// name that needs it, and repeats are dropped.
std::vector<std::string> PKLCompleteCategories(const std::vector<std::string>& inNames) {
  std::vector<std::string> categories;
  auto add = [&](const std::string& inName) {
    if (std::find(categories.begin(), categories.end(), inName) == categories.end())
      categories.push_back(inName);
  };
  for (const std::string& name : inNames) {
    if (name == "Audio" || name == "Video") add("AudioVideo");
    add(name);
  }
  return categories;
}

bool IsPKLMimeType(const std::string& inType) {
  const std::string::size_type slash = inType.find('/');
  if (slash == std::string::npos) return false;
  const std::string_view type(inType.data(), slash);
  // The comparison is case-sensitive, so Text/plain is refused. Only the first '/' splits the
  // type; a second one lands in the subtype, where IsMediaName refuses it.
  return std::find(kMediaTypes.begin(), kMediaTypes.end(), type) != kMediaTypes.end() &&
         IsMediaName(std::string_view(inType).substr(slash + 1));
}

// The index moves past each part in turn, and the name passes only if nothing is left over. For
// pt_BR it goes from 2 to 5, the length; de_DE.UTF-8 stops at 5 with text remaining and is
// refused.
bool IsPKLEntryLocale(const std::string& inName) {
  // lang, then _COUNTRY, then @modifier.
  std::string::size_type at = 0;
  while (at < inName.size() && inName[at] >= 'a' && inName[at] <= 'z') ++at;
  if (at < 2 || at > 3) return false;
  if (at < inName.size() && inName[at] == '_') {
    // The length is tested first, so that both letters after '_' exist before they are read.
    if (inName.size() < at + 3 || !std::isupper(static_cast<unsigned char>(inName[at + 1])) ||
        !std::isupper(static_cast<unsigned char>(inName[at + 2])))
      return false;
    at += 3;
  }
  if (at < inName.size() && inName[at] == '@') {
    const std::string_view modifier = std::string_view(inName).substr(at + 1);
    return !modifier.empty() && std::all_of(modifier.begin(), modifier.end(), IsAsciiAlnum);
  }
  return at == inName.size();
}

std::string PKLEntryValue(const std::string& inText) {
  std::string out;
  for (std::size_t i = 0; i < inText.size(); ++i) {
    const char c = inText[i];
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case ' ':
        // Only a space at the very start needs escaping, because the reader skips spaces after
        // '=': " a b" is written as \sa b.
        out += i == 0 ? "\\s" : " ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string PKLExecArgument(const std::string& inArgument) {
  constexpr const char* kReserved = " \t\n\"'\\><~|&;$*?#()`";
  // An empty argument must be quoted too, or it would disappear from the command line. '%' alone
  // asks for no quotes: 50% becomes 50%%.
  bool quoted = inArgument.empty() || inArgument.find_first_of(kReserved) != std::string::npos;
  std::string out = quoted ? "\"" : "";
  for (char c : inArgument) {
    // The backslash added here is doubled later by PKLEntryValue: a$b becomes "a\$b" as an
    // argument and "a\\$b" in the file.
    if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
    // Exec reads a single '%' as the start of a field code such as %U, so a literal one is written
    // twice.
    if (c == '%') out += '%';
  }
  if (quoted) out += '"';
  return out;
}

std::optional<std::map<std::string, std::string>> PKLReadDesktopEntry(const std::string& inText) {
  return PKLReadKeyFileGroup(inText, "Desktop Entry");
}

std::vector<std::string> PKLEntryList(const std::string& inValue) {
  std::vector<std::string> items;
  std::string::size_type at = 0;
  while (at < inValue.size()) {
    std::string::size_type end = inValue.find(';', at);
    // The last item counts even without a closing ';': both "a;b" and "a;;b;" give a and b.
    if (end == std::string::npos) end = inValue.size();
    if (end > at) items.push_back(inValue.substr(at, end - at));
    at = end + 1;
  }
  return items;
}

// Reads line by line, taking keys only while inside the wanted group. A group that is present but
// empty gives an empty map, which callers can tell from the nullopt of an absent group. If the
// group appears twice, its keys are merged.
std::optional<std::map<std::string, std::string>> PKLReadKeyFileGroup(const std::string& inText,
                                                                      const std::string& inGroup) {
  const std::string header = "[" + inGroup + "]";
  std::map<std::string, std::string> keys;
  bool inside = false, seen = false;
  std::string::size_type at = 0;
  while (at < inText.size()) {
    std::string::size_type end = inText.find('\n', at);
    if (end == std::string::npos) end = inText.size();
    std::string line = inText.substr(at, end - at);
    at = end + 1;
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // The header must match byte for byte, trailing spaces included; any other line beginning
      // with '[' ends the group.
      inside = line == header;
      seen = seen || inside;
      continue;
    }
    const std::string::size_type equals = line.find('=');
    if (!inside || equals == std::string::npos) continue;
    std::string key = line.substr(0, equals);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    // Plain spaces after '=' are dropped here, before unescaping, so a leading \s survives as a
    // space. For "Name=" nothing is found and the value is empty.
    std::string::size_type start = line.find_first_not_of(' ', equals + 1);
    std::string value;
    for (std::size_t i = start == std::string::npos ? line.size() : start; i < line.size(); ++i) {
      // A backslash that ends the line has nothing to escape and is kept as it is.
      if (line[i] != '\\' || i + 1 == line.size()) {
        value += line[i];
        continue;
      }
      switch (line[++i]) {
        case 's':
          value += ' ';
          break;
        case 'n':
          value += '\n';
          break;
        case 't':
          value += '\t';
          break;
        case 'r':
          value += '\r';
          break;
        // This also turns a doubled backslash into one; before an unknown letter the backslash is
        // dropped and the letter kept.
        default:
          value += line[i];
      }
    }
    // emplace does not overwrite, so the first of two equal keys wins.
    keys.emplace(std::move(key), std::move(value));
  }
  if (!seen) return std::nullopt;
  return keys;
}

}  // namespace veltomark_pkl
