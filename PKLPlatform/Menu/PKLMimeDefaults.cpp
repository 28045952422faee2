/*
 * Builds, once, an ordered picture of the MIME lists and then answers from memory which
 * application opens a type. The constructor loads aliases and parent types first, since readList
 * files every association under its unaliased type, and then fills one record per folder in order
 * of precedence. defaultFor walks the type and its parents over those records, gathers candidates
 * in order and returns the first that counts as installed. A claim passed to it is laid over the
 * user's folder for that question only and changes nothing stored.
 */
#include "PKLPlatform/Menu/PKLMimeDefaults.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "PKLPlatform/Menu/PKLDesktopEntry.h"
#include "PKLPlatform/Process/PKLTask.h"

namespace veltomark_pkl {

namespace {

// mimeinfo.cache of a large system lists every entry's types.
constexpr std::size_t kListLimit = 16 << 20;

bool Contains(const std::vector<std::string>& inItems, const std::string& inItem) {
  return std::find(inItems.begin(), inItems.end(), inItem) != inItems.end();
}

// The first word of an Exec value, read as a shell reads it (quotes and backslashes);
// nothing when its quotes are not closed.
std::optional<std::string> ProgramOfExec(const std::string& inExec) {
  std::string word;
  std::size_t i = inExec.find_first_not_of(" \t\n");
  if (i == std::string::npos) return std::nullopt;
  // Quoted and bare pieces that touch form one word: a"b c"d gives "ab cd", and "/opt/My App/run"
  // %U gives /opt/My App/run.
  for (; i < inExec.size(); ++i) {
    const char c = inExec[i];
    if (c == ' ' || c == '\t' || c == '\n') break;
    if (c == '\\' && i + 1 < inExec.size()) {
      word += inExec[++i];
    } else if (c == '\'' || c == '"') {
      std::size_t end = i + 1;
      for (; end < inExec.size() && inExec[end] != c; ++end) {
        // A backslash escapes the next character only inside double quotes; inside single quotes
        // it is kept as an ordinary character.
        if (c == '"' && inExec[end] == '\\' && end + 1 < inExec.size()) ++end;
        word += inExec[end];
      }
      if (end == inExec.size()) return std::nullopt;
      i = end;
    } else {
      word += c;
    }
  }
  return word;
}

}  // namespace

PKLMimeDefaults::PKLMimeDefaults(const PKLDesktopPlaces& inPlaces,
                                 const std::vector<PKLDesktopApplications>& inApplications) {
  std::vector<std::string> mimeFolders = {inPlaces.dataHome};
  mimeFolders.insert(mimeFolders.end(), inPlaces.dataDirs.begin(), inPlaces.dataDirs.end());
  for (const std::string& data : mimeFolders) {
    // Hands inUse the two halves of each line, split at the first space. Comment lines and lines
    // without a space are skipped, and a file that gives no text yields no pairs.
    auto pairs = [&](const char* inName,
                     const std::function<void(std::string, std::string)>& inUse) {
      std::optional<std::string> text = PKLReadDesktopFile(data + "/mime/" + inName, kListLimit);
      std::string::size_type at = 0;
      while (text && at < text->size()) {
        std::string::size_type end = text->find('\n', at);
        if (end == std::string::npos) end = text->size();
        const std::string line = text->substr(at, end - at);
        at = end + 1;
        const std::string::size_type space = line.find(' ');
        if (line.empty() || line[0] == '#' || space == std::string::npos) continue;
        inUse(line.substr(0, space), line.substr(space + 1));
      }
    };
    pairs("aliases", [&](std::string inAlias, std::string inType) {
      // emplace keeps the first value for an alias, so the user's data folder, read first, wins
      // over the system's.
      m_Aliases.emplace(std::move(inAlias), std::move(inType));
    });
    pairs("subclasses", [&](std::string inType, std::string inParent) {
      std::vector<std::string>& parents = m_Parents[inType];
      // Parents add up over all data folders instead, in reading order and without duplicates.
      if (!Contains(parents, inParent)) parents.push_back(std::move(inParent));
    });
  }

  // The order built here is the precedence used by defaultFor and masked: configuration folders
  // first, then the applications folders.
  std::vector<std::pair<std::string, Folder>> folders;
  std::vector<std::string> configs;
  if (!inPlaces.configHome.empty()) configs.push_back(inPlaces.configHome);
  configs.insert(configs.end(), inPlaces.configDirs.begin(), inPlaces.configDirs.end());
  for (const std::string& config : configs) {
    Folder folder;
    folder.config = true;
    folders.emplace_back(config, std::move(folder));
  }
  for (std::size_t i = 0; i < inApplications.size(); ++i) {
    Folder folder;
    // The first element of inApplications is taken to be the user's folder, so the caller must
    // keep it in front.
    folder.user = i == 0;
    // Only a pointer is kept: the caller's vector must outlive this object and must not be changed
    // in a way that moves its elements.
    folder.applications = &inApplications[i];
    folders.emplace_back(inApplications[i].folder, std::move(folder));
  }
  for (auto& [path, folder] : folders) {
    // Desktop-specific lists contribute defaults only. They come before mimeapps.list because
    // defaults are appended in reading order, so theirs rank higher.
    for (const std::string& desktop : inPlaces.desktops)
      readList(folder, path + "/" + desktop + "-mimeapps.list", false, nullptr);
    readList(folder, path + "/mimeapps.list", true, "Added Associations");
    if (!folder.config) {
      readList(folder, path + "/defaults.list", false, nullptr);
      readList(folder, path + "/mimeinfo.cache", true, "MIME Cache");
    }
    m_Folders.push_back(std::move(folder));
  }
}

void PKLMimeDefaults::readList(Folder& ioFolder, const std::string& inPath, bool inAssociations,
                               const char* inAddedGroup) {
  std::optional<std::string> text = PKLReadDesktopFile(inPath, kListLimit);
  if (!text) return;
  // Calls inUse once for each type and identifier in a group. Keys are unaliased, so entries under
  // an alias and under its real type end up in the same Tweaks.
  auto group = [&](const char* inGroup, auto inUse) {
    if (auto keys = PKLReadKeyFileGroup(*text, inGroup))
      for (const auto& [type, value] : *keys)
        for (const std::string& id : PKLEntryList(value)) inUse(ioFolder.tweaks[unalias(type)], id);
  };
  if (inAssociations) {
    const bool cache = std::string(inAddedGroup) == "MIME Cache";
    group(inAddedGroup, [&](Tweaks& ioTweaks, const std::string& inId) {
      // Within one folder the first mention of an identifier for a type decides. The added group
      // is read before the removed one, so an identifier in both stays added; mimeapps.list is
      // read before mimeinfo.cache, so one removed there is not taken up again from the cache.
      if (Contains(ioTweaks.removals, inId) || Contains(ioTweaks.additions, inId) ||
          Contains(ioTweaks.cached, inId))
        return;
      (cache ? ioTweaks.cached : ioTweaks.additions).push_back(inId);
    });
    group("Removed Associations", [](Tweaks& ioTweaks, const std::string& inId) {
      if (!Contains(ioTweaks.removals, inId) && !Contains(ioTweaks.additions, inId) &&
          !Contains(ioTweaks.cached, inId))
        ioTweaks.removals.push_back(inId);
    });
  }
  group("Default Applications", [](Tweaks& ioTweaks, const std::string& inId) {
    if (!Contains(ioTweaks.defaults, inId)) ioTweaks.defaults.push_back(inId);
  });
}

std::string PKLMimeDefaults::unalias(const std::string& inType) const {
  auto found = m_Aliases.find(inType);
  return found == m_Aliases.end() ? inType : found->second;
}

std::vector<std::string> PKLMimeDefaults::typeAndParents(const std::string& inType) const {
  std::vector<std::string> types = {unalias(inType)};
  // The list grows while it is walked, which gives breadth-first order: with a having parents b
  // and c, and b having parent d, the result is a, b, c, d. The duplicate check also ends the walk
  // when parents form a cycle.
  for (std::size_t i = 0; i < types.size(); ++i) {
    std::vector<std::string> more = {unalias(types[i])};
    if (auto found = m_Parents.find(more[0]); found != m_Parents.end())
      more.insert(more.end(), found->second.begin(), found->second.end());
    for (const std::string& type : more)
      if (!Contains(types, type)) types.push_back(type);
  }
  return types;
}

bool PKLMimeDefaults::masked(std::size_t inFolder, const std::string& inId,
                             const PKLMimeClaim* inClaim) const {
  // An identifier present in an earlier applications folder hides the same one in a later folder,
  // even if the earlier entry could not be used. The claimed entry hides others as though it were
  // already written to the user's folder.
  for (std::size_t i = 0; i < inFolder; ++i) {
    const Folder& folder = m_Folders[i];
    if (folder.user && inClaim && inClaim->desktopId == inId) return true;
    if (folder.applications && folder.applications->entries.count(inId)) return true;
  }
  return false;
}

bool PKLMimeDefaults::installed(const Folder& inFolder, const std::string& inId,
                                const PKLMimeClaim* inClaim) const {
  // The claimed entry does not exist yet, so it is accepted without looking at its keys or
  // program.
  if (inFolder.user && inClaim && inClaim->desktopId == inId) return true;
  if (!inFolder.applications) return false;
  auto found = inFolder.applications->entries.find(inId);
  if (found == inFolder.applications->entries.end() || !found->second.keys) return false;
  const std::map<std::string, std::string>& keys = *found->second.keys;
  auto value = [&](const char* inKey) {
    auto item = keys.find(inKey);
    return item == keys.end() ? std::string() : item->second;
  };
  if (value("Type") != "Application") return false;
  if (const std::string tryExec = value("TryExec"); !tryExec.empty() && !PKLFindProgram(tryExec))
    return false;
  // An entry without an Exec value passes here; one whose Exec has unclosed quotes does not.
  if (const std::string exec = value("Exec"); !exec.empty()) {
    std::optional<std::string> program = ProgramOfExec(exec);
    if (!program || !PKLFindProgram(*program)) return false;
  }
  return true;
}

std::string PKLMimeDefaults::defaultFor(const std::string& inType,
                                        const PKLMimeClaim* inClaim) const {
  // blocked lives across the whole walk, so an association removed for the type stays removed for
  // its parents too. results starts afresh for each type.
  std::vector<std::string> blocked, claimed;
  if (inClaim)
    for (const std::string& type : inClaim->types) claimed.push_back(unalias(type));
  for (const std::string& type : typeAndParents(inType)) {
    std::vector<std::string> results;
    // Explicit defaults from all folders go ahead of every association, and neither masking nor
    // removals apply to them.
    for (const Folder& folder : m_Folders) {
      auto tweaks = folder.tweaks.find(type);
      if (tweaks == folder.tweaks.end()) continue;
      for (const std::string& id : tweaks->second.defaults)
        if (!Contains(results, id)) results.push_back(id);
    }
    for (std::size_t j = 0; j < m_Folders.size(); ++j) {
      const Folder& folder = m_Folders[j];
      auto found = folder.tweaks.find(type);
      const Tweaks none;
      const Tweaks& tweaks = found == folder.tweaks.end() ? none : found->second;
      std::vector<std::string> additions = tweaks.additions;
      const bool claiming = folder.user && inClaim;
      // The claim ranks after the user folder's explicit additions and before its cached ones, as
      // a first place in the cache would. A removal in that same folder keeps it out.
      if (claiming && Contains(claimed, type) && !Contains(tweaks.removals, inClaim->desktopId))
        additions.push_back(inClaim->desktopId);
      // Whatever the cache now says of the claimed identifier is dropped, since the claim's types
      // replace it; otherwise a type the claim no longer lists would still count.
      for (const std::string& id : tweaks.cached)
        if (!claiming || id != inClaim->desktopId) additions.push_back(id);
      for (const std::string& id : additions)
        if (!masked(j, id, inClaim) && !Contains(blocked, id) && !Contains(results, id))
          results.push_back(id);
      // Removals come after the folder's additions and affect only what is not yet a candidate, so
      // they act on later folders. If the first folder removes b.desktop and the next one caches
      // b.desktop and c.desktop, only c.desktop becomes a candidate.
      for (const std::string& id : tweaks.removals)
        if (!masked(j, id, inClaim) && !Contains(blocked, id) && !Contains(results, id))
          blocked.push_back(id);
    }
    // Candidate order decides, not folder order: each identifier is tried in all folders before
    // the next one. A parent type is reached only when no candidate of this type is installed.
    for (const std::string& id : results)
      for (const Folder& folder : m_Folders)
        if (installed(folder, id, inClaim)) return id;
  }
  return "";
}

}  // namespace veltomark_pkl
