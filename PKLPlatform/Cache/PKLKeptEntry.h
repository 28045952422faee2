// A kept entry: the unpacked payload of one bundle version in the user's cache folder C
// (PKLCacheFolder.h), C/<key>/ holding Info/, Data/ and the stamp. The key is made from the
// digests the bundle records for both containers, so another version has another entry.
// An entry is made in a new locked folder "making.XXXXXX" beside it by the normal unpacking,
// then made read-only (no write bits anywhere) and given its stamp, readable by its owner and
// naming the boot it was made in, then renamed into place under C's sweep lock. Until its
// files are known to be on disk the entry is used only during that boot (its files may be
// only in the page cache); a launch that uses it once the system has had time to write it
// back puts its files on disk (a syncfs, made while its program runs, with nothing left to
// wait for as a rule) and gives the stamp its read bits (0444), which completes the entry. Nothing
// checks an entry's files again: it is trusted by its stamp, its modes and its owner. A launch that
// uses an entry holds a shared flock on its folder (handed on to the program it starts); entries
// are removed only by someone holding the exclusive one, under the sweep lock (PKLCacheSweep.h).
// One thread uses an object; processes may race freely.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "PKLPlatform/Places/PKLFolderPlace.h"
#include "PKLStandard/Common/CResult.h"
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
  std::string bootId;                     // the boot it was made in; empty when unknown
  std::time_t madeAt = 0;                 // when it was made
  // Whose it is: the public key line of the signer whose signature was verified when it
  // was made (under a trusted-keys policy), and the path of the bundle it was made from.
  std::optional<std::string> signer;
  std::string bundlePath;
};

// Whether an entry with this stamp may be used now: complete, or made during this boot.
bool PKLKeptEntryUsable(const PKLKeptEntryFacts& inFacts);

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
  // none that may be used: missing, no stamp, a stamp neither complete nor of this boot,
  // not a real folder of this user's, a write bit on it, or being removed. The stamp's
  // time becomes the entry's last use.
  static std::unique_ptr<PKLKeptEntry> open(const PKLFolderPlace& inCache,
                                            const std::string& inKey);

  // Waits for a completion under way.
  ~PKLKeptEntry();
  PKLKeptEntry(const PKLKeptEntry&) = delete;
  PKLKeptEntry& operator=(const PKLKeptEntry&) = delete;

  const std::string& path() const { return m_Path; }
  // The descriptor of the entry's folder that holds the shared lock; close-on-exec.
  int lockDescriptor() const { return m_Fd.Get(); }
  // Whether its files are known to be on disk.
  bool isComplete() const { return m_Complete; }
  // Whether it may be used until the machine starts again without being complete.
  bool usableUntilRestart() const { return m_UsableUntilRestart; }

  // Starts putting the entry's files on disk on a thread of its own (here, when no thread
  // can be started), then completes its stamp; nothing for a complete entry, nor for one
  // of this boot made less than kSettleSeconds ago, which the system is still writing
  // back (a later launch completes it).
  void startCompletion();
  static constexpr std::time_t kSettleSeconds = 60;
  // Waits for that; the failure when the files could not be put on disk (context: "<the
  // entry>: cannot be put on disk") or the stamp not completed (context: the stamp), and
  // the entry stays as it was. Nothing when it completed or nothing was started.
  std::optional<CFailure> finishCompletion();

 private:
  PKLKeptEntry(std::string inPath, CUniqueFd inFd, const PKLKeptEntryFacts& inFacts)
      : m_Path(std::move(inPath)),
        m_Fd(std::move(inFd)),
        m_Complete(inFacts.complete),
        m_UsableUntilRestart(PKLKeptEntryUsable(inFacts)),
        m_MadeAt(inFacts.madeAt) {}
  friend class PKLKeptEntryMaker;

  std::string m_Path;
  CUniqueFd m_Fd;
  bool m_Complete;
  bool m_UsableUntilRestart;
  std::time_t m_MadeAt;
  bool m_Completing = false;
  std::thread m_Completion;
  int m_CompletionError = 0;
  bool m_StampFailed = false;
};

class PKLKeptEntryMaker {
 public:
  // Takes the making lock of inKey without waiting and a new locked folder to unpack
  // into; leftovers of killed makings are removed first. Null when another launch is
  // making it; the failure when the lock or the folder cannot be had.
  static CResult<std::unique_ptr<PKLKeptEntryMaker>> reserve(const PKLFolderPlace& inCache,
                                                             const std::string& inKey);
  // Removes the folder unless it was sealed.
  ~PKLKeptEntryMaker();
  PKLKeptEntryMaker(const PKLKeptEntryMaker&) = delete;
  PKLKeptEntryMaker& operator=(const PKLKeptEntryMaker&) = delete;

  // Where the unpacking writes Info/ and Data/.
  const std::string& path() const;
  // The descriptor that holds the folder's exclusive lock; close-on-exec.
  int lockDescriptor() const;

  // Makes the folder read-only, stamps it with inFacts (the size is counted here, the boot
  // is this one) and renames it into place; an entry already there is replaced only when
  // it may not be used, or with inReplace, and never while anyone holds its lock. The
  // entry, opened and not yet complete (or the one found in place and used as it is);
  // else the failure (context: the file or entry concerned), and the folder is removed
  // with the maker. The making lock stays held until the maker's end.
  CResult<std::unique_ptr<PKLKeptEntry>> seal(PKLKeptEntryFacts inFacts, bool inReplace);

 private:
  PKLKeptEntryMaker(PKLFolderPlace inCache, std::string inKey, std::unique_ptr<PKLLockFile> inLock,
                    std::unique_ptr<PKLWorkingFolder> inFolder);

  PKLFolderPlace m_Cache;
  std::string m_Key;
  std::unique_ptr<PKLLockFile> m_MakingLock;
  std::unique_ptr<PKLWorkingFolder> m_Folder;
};

// Removes the entry inName of inCache when nobody holds its lock; the caller holds C's
// sweep lock. Its stamp goes first, so that an entry removed only in part is never used.
enum class PKLEntryRemoval { removed, inUse, failed };
PKLEntryRemoval PKLRemoveKeptEntry(const PKLFolderPlace& inCache, const std::string& inName);

// The stamp of the entry inName, read; nothing when it has none that reads.
std::optional<PKLKeptEntryFacts> PKLReadKeptEntryStamp(const PKLFolderPlace& inCache,
                                                       const std::string& inName);

}  // namespace veltomark_pkl
