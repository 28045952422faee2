#include "PKLStandard/Linux/archive/CArchiveOperations.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <map>
#include <vector>

#include "PKLStandard/Linux/archive/CArchiveInput.h"
#include "PKLStandard/Linux/archive/CEntryScreen.h"
#include "PKLStandard/Linux/archive/CSecureExtractor.h"
#include "PKLStandard/Linux/io/CPath.h"

namespace veltomark_pkl {

namespace {

// Walks every entry through the screen, reading its data; inEntry is called for
// each entry that passes and may read the data itself (then returns true).
bool WalkArchive(const CByteSource& inSource, const CArchiveRules& inRules,
                 const std::function<bool(archive*, archive_entry*, const std::string&)>& inEntry,
                 CFailure& outFailure) {
  CThreadUtf8Locale locale;
  CArchiveInput input(inSource, inRules.label);
  if (!input.Open(outFailure)) return false;
  archive* reader = input.Reader();
  CEntryScreen screen(inRules.topLevel);
  archive_entry* entry = nullptr;
  int rc = archive_read_next_header(reader, &entry);
  if (rc == ARCHIVE_EOF && archive_format(reader) == ARCHIVE_FORMAT_EMPTY) {
    input.RecordReaderFailure(outFailure);
    return false;
  }
  for (; rc != ARCHIVE_EOF; rc = archive_read_next_header(reader, &entry)) {
    if (rc < ARCHIVE_WARN) {
      input.RecordReaderFailure(outFailure);
      return false;
    }
    CEntryScreen::CDecision decision = screen.Screen(entry, inRules.label, outFailure);
    if (decision.verdict == CEntryScreen::CVerdict::Refuse) return false;
    bool readData =
        decision.verdict == CEntryScreen::CVerdict::Unpack && inEntry(reader, entry, decision.name);
    // Reading through the data checks that the archive is whole, not only its headers.
    if (!readData && archive_read_data_skip(reader) < ARCHIVE_WARN) {
      input.RecordReaderFailure(outFailure);
      return false;
    }
    if (outFailure.IsSet()) return false;
  }
  return input.Finish(outFailure);
}

// A link entry as the walk met it, the last of its name: a symbolic link's target as
// stored, or the regular file a hard link shares (a hard link to a symbolic link is
// that symbolic link again, in its own folder).
struct CLinkEntry {
  std::string symlink;
  std::string hardlink;
};

// The content of the last regular file named inName, as ReadArchiveEntry promises;
// with outLinks, also every link entry of the archive, by cleaned name.
bool ReadRegularEntry(const CByteSource& inSource, const CArchiveRules& inRules,
                      const std::string& inName, std::size_t inMaxLength,
                      std::optional<std::string>& outContent,
                      std::map<std::string, CLinkEntry>* outLinks, CFailure& outFailure) {
  outContent.reset();
  return WalkArchive(
      inSource, inRules,
      [&](archive* inReader, archive_entry* inEntry, const std::string& inCleaned) {
        if (outLinks) {
          const char* hardlink = archive_entry_hardlink(inEntry);
          std::optional<std::string> shared =
              hardlink ? CEntryScreen::RelativeName(hardlink) : std::nullopt;
          if (shared) {
            auto earlier = outLinks->find(*shared);
            (*outLinks)[inCleaned] =
                earlier != outLinks->end() ? earlier->second : CLinkEntry{"", *shared};
          } else if (archive_entry_filetype(inEntry) == AE_IFLNK) {
            const char* target = archive_entry_symlink(inEntry);
            (*outLinks)[inCleaned] = CLinkEntry{target ? target : "", ""};
          } else {
            outLinks->erase(inCleaned);
          }
        }
        if (inCleaned != inName || archive_entry_hardlink(inEntry) ||
            archive_entry_filetype(inEntry) != AE_IFREG)
          return false;
        // A later entry of the same name replaces an earlier one, as on disk.
        std::string content;
        const void* block;
        size_t size;
        la_int64_t offset;
        int rc;
        while ((rc = archive_read_data_block(inReader, &block, &size, &offset)) == ARCHIVE_OK ||
               rc == ARCHIVE_WARN) {
          if (offset < 0 || static_cast<std::uint64_t>(offset) + size > inMaxLength) {
            outFailure.Set(EFBIG, inRules.label + ": " + inName);
            return true;
          }
          if (content.size() < static_cast<std::size_t>(offset) + size)
            content.resize(static_cast<std::size_t>(offset) + size);
          content.replace(static_cast<std::size_t>(offset), size, static_cast<const char*>(block),
                          size);
        }
        // A reader error: the walk's skip meets it again and records it.
        if (rc != ARCHIVE_EOF) return false;
        outContent = std::move(content);
        return true;
      },
      outFailure);
}

std::deque<std::string> Components(const std::string& inPath) {
  std::vector<std::string> parts = PKLPathComponents(inPath);
  return std::deque<std::string>(parts.begin(), parts.end());
}

// Where opening inName in the unpacked archive would lead, name by name as the system
// follows links: in outTarget the regular file or other entry reached, nothing when a
// file stands where a folder is needed. False with the reason when the way leaves the
// top-level folder (an absolute target, a ".." past the top, or an end outside it) or
// goes round more links than the system follows.
bool ResolveLinks(const std::map<std::string, CLinkEntry>& inLinks, const std::string& inName,
                  const CArchiveRules& inRules, std::optional<std::string>& outTarget,
                  CFailure& outFailure) {
  constexpr int kMaxLinks = 40;  // as the system's ELOOP
  outTarget.reset();
  std::deque<std::string> pending = Components(inName);
  std::vector<std::string> reached;
  auto joined = [&] {
    std::string path;
    for (const std::string& part : reached) path = PKLPathByAppendingComponent(path, part);
    return path;
  };
  auto refuse = [&](const char* inWhy) {
    outFailure.Set(EBADMSG, inRules.label, std::string("entry refused, ") + inWhy + ": " + inName);
    return false;
  };
  auto outside = [&] { return refuse("a link that leads outside the archive's folder"); };
  int links = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      if (reached.empty()) return outside();
      reached.pop_back();
      continue;
    }
    reached.push_back(std::move(part));
    auto link = inLinks.find(joined());
    if (link == inLinks.end()) continue;
    if (++links > kMaxLinks) return refuse("links that go round in a loop");
    if (!link->second.hardlink.empty()) {
      if (!pending.empty()) return true;  // a file where a folder is needed
      reached.assign(1, link->second.hardlink);
      break;
    }
    reached.pop_back();
    if (link->second.symlink.empty()) return true;  // leads nowhere
    if (link->second.symlink.front() == '/') return outside();
    std::deque<std::string> target = Components(link->second.symlink);
    pending.insert(pending.begin(), target.begin(), target.end());
  }
  const std::string path = joined();
  if (!inRules.topLevel.empty() && path.rfind(inRules.topLevel + "/", 0) != 0) return outside();
  outTarget = path;
  return true;
}

}  // namespace

bool ExtractArchive(const CByteSource& inSource, const std::string& inDestination,
                    const CArchiveRules& inRules, const std::atomic<bool>* inCancel,
                    CFailure& outFailure) {
  CThreadUtf8Locale locale;
  CArchiveInput input(inSource, inRules.label);
  if (!input.Open(outFailure)) return false;
  CSecureExtractor extractor(inDestination, inRules.topLevel, inCancel);
  if (inRules.readOnly) extractor.LeaveReadOnly();
  if (!extractor.Run(input, outFailure)) return false;
  return input.Finish(outFailure);
}

bool ListArchive(const CByteSource& inSource, const CArchiveRules& inRules,
                 const std::function<void(const CListedEntry&)>& inVisit, CFailure& outFailure) {
  return WalkArchive(
      inSource, inRules,
      [&](archive*, archive_entry* inEntry, const std::string&) {
        CListedEntry listed;
        if (const char* path = archive_entry_pathname(inEntry)) listed.path = path;
        listed.isFolder = archive_entry_filetype(inEntry) == AE_IFDIR;
        if (const char* target = archive_entry_symlink(inEntry)) listed.symlinkTarget = target;
        if (const char* target = archive_entry_hardlink(inEntry)) listed.hardlinkTarget = target;
        inVisit(listed);
        return false;
      },
      outFailure);
}

bool ReadArchiveEntry(const CByteSource& inSource, const CArchiveRules& inRules,
                      const std::string& inName, std::size_t inMaxLength,
                      std::optional<std::string>& outContent, CFailure& outFailure) {
  outContent.reset();
  std::map<std::string, CLinkEntry> links;
  std::optional<std::string> content;
  if (!ReadRegularEntry(inSource, inRules, inName, inMaxLength, content, &links, outFailure))
    return false;
  std::optional<std::string> target;
  if (!ResolveLinks(links, inName, inRules, target, outFailure)) return false;
  if (!target) return true;
  if (*target == inName) {
    outContent = std::move(content);
    return true;
  }
  return ReadRegularEntry(inSource, inRules, *target, inMaxLength, outContent, nullptr, outFailure);
}

}  // namespace veltomark_pkl
