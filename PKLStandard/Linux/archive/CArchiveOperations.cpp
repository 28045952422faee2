#include "PKLStandard/Linux/archive/CArchiveOperations.h"

#include <cerrno>

#include "PKLStandard/Linux/archive/CArchiveInput.h"
#include "PKLStandard/Linux/archive/CEntryScreen.h"
#include "PKLStandard/Linux/archive/CSecureExtractor.h"

namespace veltomark_pkl {

namespace {

// Walks every entry through the screen, reading its data; inEntry is called for
// each entry that passes and may read the data itself (then returns true).
bool WalkArchive(const CByteSource& inSource, const CArchiveRules& inRules,
                 const std::function<bool(archive*, archive_entry*, const std::string&)>& inEntry,
                 CUnpackFailure& outFailure) {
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

}  // namespace

bool ExtractArchive(const CByteSource& inSource, const std::string& inDestination,
                    const CArchiveRules& inRules, const std::atomic<bool>* inCancel,
                    CUnpackFailure& outFailure) {
  CThreadUtf8Locale locale;
  CArchiveInput input(inSource, inRules.label);
  if (!input.Open(outFailure)) return false;
  if (!CSecureExtractor(inDestination, inRules.topLevel, inCancel).Run(input, outFailure))
    return false;
  return input.Finish(outFailure);
}

bool ListArchive(const CByteSource& inSource, const CArchiveRules& inRules,
                 const std::function<void(const CListedEntry&)>& inVisit,
                 CUnpackFailure& outFailure) {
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
                      std::optional<std::string>& outContent, CUnpackFailure& outFailure) {
  outContent.reset();
  return WalkArchive(
      inSource, inRules,
      [&](archive* inReader, archive_entry* inEntry, const std::string& inCleaned) {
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

}  // namespace veltomark_pkl
