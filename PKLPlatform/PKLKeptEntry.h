// A kept entry: the unpacked payload of one bundle version in the user's cache folder C
// (PKLCacheFolder.h), C/<key>/ holding Info/, Data/ and the stamp. The key is made from the
// digests the bundle records for both containers, so another version has another entry.
// An entry is made in a new locked folder "making.XXXXXX" beside it by the normal unpacking,
// then made read-only (no write bits anywhere) and given its stamp, readable by its owner,
// then renamed into place under C's sweep lock; once its files are on disk (a syncfs, made
// while the program runs) the stamp gets its read bits (0444), which completes the entry.
// Only an entry with a complete stamp is ever used, and nothing checks its files again: it
// is trusted by its stamp, its modes and its owner. A launch that uses an entry holds a
// shared flock on its folder (handed on to the program it starts); entries are removed only
// by someone holding the exclusive one, under the sweep lock (PKLCacheSweep.h). One thread
// uses an object; processes may race freely.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "PKLPlatform/PKLFolderPlace.h"
#include "PKLStandard/Linux/crypto/CSha256.h"
#include "PKLStandard/Linux/io/CUniqueFd.h"

namespace veltomark_pkl {

class PKLLockFile;
class PKLWorkingFolder;

// What the stamp records of an entry.
struct PKLKeptEntryFacts {
  std::optional<std::string> identifier;  // CFBundleIdentifier of the bundle
  std::string name;                       // its CFBundleName
  std::uint64_t size = 0;                 // bytes of the files in the entry
  std::time_t lastUse = 0;                // the stamp's modification time
  bool complete = false;                  // the entry's files are known to be on disk
};

class PKLKeptEntry {
 public:
  static constexpr const char* kStampName = "stamp.plist";
  // C's sweep lock, taken to rename an entry into place and to remove one.
  static constexpr const char* kSweepLockName = "sweep.lock";
  static constexpr const char* kMakingPrefix = "making";

  // The entry's name for containers with these recorded digests: 64 hexadecimal digits.
  // The information archive may be missing (nothing recorded for it).
  static std::string keyFor(const std::optional<CSha256Digest>& inInfoDigest,
                            const CSha256Digest& inDataDigest);
  // Whether inName has the form of an entry's name.
  static bool isKey(const std::string& inName);

  // The stamped entry inKey of inCache, with a shared lock taken on it; null when there is
  // none that may be used: missing, no stamp, not a real folder of this user's, a write
  // bit on it, or being removed. The stamp's time becomes the entry's last use.
  static std::unique_ptr<PKLKeptEntry> open(const PKLFolderPlace& inCache,
                                            const std::string& inKey);

  ~PKLKeptEntry();
  PKLKeptEntry(const PKLKeptEntry&) = delete;
  PKLKeptEntry& operator=(const PKLKeptEntry&) = delete;

  const std::string& path() const { return m_Path; }
  // The descriptor of the entry's folder that holds the shared lock; close-on-exec.
  int lockDescriptor() const { return m_Fd.Get(); }

 private:
  PKLKeptEntry(std::string inPath, CUniqueFd inFd)
      : m_Path(std::move(inPath)), m_Fd(std::move(inFd)) {}
  friend class PKLKeptEntryMaker;

  std::string m_Path;
  CUniqueFd m_Fd;
};

class PKLKeptEntryMaker {
 public:
  enum class Outcome { reserved, busy, failed };
  // Takes the making lock of inKey without waiting (busy: another launch is making it) and
  // a new locked folder to unpack into; leftovers of killed makings are removed first.
  // Null unless reserved; for failed, outReason says why.
  static std::unique_ptr<PKLKeptEntryMaker> reserve(const PKLFolderPlace& inCache,
                                                    const std::string& inKey, Outcome& outOutcome,
                                                    std::string& outReason);
  // Removes the folder unless it was sealed; waits for a flush under way.
  ~PKLKeptEntryMaker();
  PKLKeptEntryMaker(const PKLKeptEntryMaker&) = delete;
  PKLKeptEntryMaker& operator=(const PKLKeptEntryMaker&) = delete;

  // Where the unpacking writes Info/ and Data/.
  const std::string& path() const;
  // The descriptor that holds the folder's exclusive lock; close-on-exec.
  int lockDescriptor() const;

  // Makes the folder read-only, stamps it with inFacts (the size is counted here), renames
  // it into place and starts putting its files on disk, on a thread that completes the
  // stamp once they are (while the program starts and runs; here, before it returns,
  // when no thread can be started); an entry already
  // there is replaced only when it has no complete stamp, or with inReplace, and never
  // while anyone holds its lock. The entry, opened and not yet complete; null with
  // outReason on failure, and then the folder is removed. The making lock stays held
  // until complete() or the maker's end.
  std::unique_ptr<PKLKeptEntry> seal(PKLKeptEntryFacts inFacts, bool inReplace,
                                     std::string& outReason);
  // Waits until the sealed entry's files are on disk and its stamp is complete (true at
  // once when seal found a whole entry in place and used it). False, with outReason, when
  // they could not be written: the entry stays incomplete, unused, and a sweep removes it
  // once nobody holds it.
  bool complete(std::string& outReason);

 private:
  PKLKeptEntryMaker(PKLFolderPlace inCache, std::string inKey, std::unique_ptr<PKLLockFile> inLock,
                    std::unique_ptr<PKLWorkingFolder> inFolder);

  PKLFolderPlace m_Cache;
  std::string m_Key;
  std::unique_ptr<PKLLockFile> m_MakingLock;
  std::unique_ptr<PKLWorkingFolder> m_Folder;
  // After seal: the entry's folder, and the flush of its file system.
  CUniqueFd m_Sealed;
  bool m_Flushing = false;  // seal handed the entry over and its flush began
  std::thread m_Flush;
  int m_FlushError = 0;
  bool m_StampFailed = false;
};

// Removes the entry inName of inCache when nobody holds its lock; the caller holds C's
// sweep lock. Its stamp goes first, so that an entry removed only in part is never used.
enum class PKLEntryRemoval { removed, inUse, failed };
PKLEntryRemoval PKLRemoveKeptEntry(const PKLFolderPlace& inCache, const std::string& inName);

// The stamp of the entry inName, read; nothing when it has none that reads.
std::optional<PKLKeptEntryFacts> PKLReadKeptEntryStamp(const PKLFolderPlace& inCache,
                                                       const std::string& inName);

}  // namespace veltomark_pkl
