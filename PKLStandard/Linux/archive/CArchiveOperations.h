// The archive bridge's internal entries, reading any byte source (a plain archive
// file, a container read in place): unpacking, listing and reading one entry, each
// through the same CArchiveInput and CEntryScreen, so that the launcher and the
// packager accept and refuse the same archives, and each keeping the reason of a
// failure. CPKLUtil::Extract is built on them. Any thread, one call per source.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "PKLStandard/Common/CFailure.h"
#include "PKLStandard/Linux/io/CByteSource.h"

namespace veltomark_pkl {

// How an archive is read: the name it has in failures, and, when not empty, the
// one top-level folder its entries may be in ("Info", "Data"). With readOnly, what is
// unpacked ends without write bits (a payload kept between launches).
struct CArchiveRules {
  std::string label;
  std::string topLevel;
  bool readOnly = false;
};

// Unpacks into inDestination (made with its parents once the input proves to be an
// archive). True only when every entry was unpacked and the archive is undamaged to
// its end; otherwise outFailure says why (entries that pass are still unpacked).
bool ExtractArchive(const CByteSource& inSource, const std::string& inDestination,
                    const CArchiveRules& inRules, const std::atomic<bool>* inCancel,
                    CFailure& outFailure);

struct CListedEntry {
  std::string path;            // as stored in the archive
  std::string symlinkTarget;   // for a symbolic link
  std::string hardlinkTarget;  // for a hard link to an earlier entry
  bool isFolder = false;
};

// Calls inVisit for every entry, in archive order, reading every entry's data so that
// the whole archive is checked; nothing is written anywhere. False with the reason
// when the archive is damaged or holds an entry the unpacker would refuse (entries
// before it have been visited).
bool ListArchive(const CByteSource& inSource, const CArchiveRules& inRules,
                 const std::function<void(const CListedEntry&)>& inVisit, CFailure& outFailure);

// The content of the file inName ("Info/Startup.xml") in the archive as reading the
// unpacked archive would give it: a symbolic link is followed within the archive
// (relative to its folder), and a hard link to the entry it shares. Read into memory
// when it is at most inMaxLength bytes; nothing in outContent when there is no such
// file. The whole archive is checked as ListArchive does: false with the reason when
// it is damaged, holds a refused entry, inName is larger, or its links lead outside
// the top-level folder (or round in a loop).
bool ReadArchiveEntry(const CByteSource& inSource, const CArchiveRules& inRules,
                      const std::string& inName, std::size_t inMaxLength,
                      std::optional<std::string>& outContent, CFailure& outFailure);

}  // namespace veltomark_pkl
