/*
 * Makes, opens, completes and removes kept entries, with the file system as the only state shared
 * between processes. A maker reserves a locked folder, the caller unpacks into it, and seal stamps
 * it and renames it to its key; later launches reach it through open. The stamp's mode says
 * whether the files are on disk, its modification time is the last use, and a flock on the entry's
 * folder says whether it is in use. Completion runs in two steps, startCompletion and
 * finishCompletion. Removal and the final rename rely on the sweep lock to keep them apart.
 */
#include "PKLPlatform/Cache/PKLKeptEntry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "PKLPlatform/Bundle/PKLBundleLayout.h"
#include "PKLPlatform/Bundle/PKLPropertyList.h"
#include "PKLPlatform/Places/PKLBootId.h"
#include "PKLPlatform/Places/PKLLockFile.h"
#include "PKLPlatform/Places/PKLWorkingFolder.h"
#include "PKLStandard/Common/CStartThread.h"
#include "PKLStandard/Linux/CPKLUtil.h"
#include "PKLStandard/Linux/io/CFolderEntries.h"
#include "PKLStandard/Linux/io/CPath.h"
#include "PKLStandard/Linux/io/CWriteAll.h"

namespace veltomark_pkl {

namespace {

constexpr const char* kSizeKey = "PKLSize";
constexpr const char* kBootKey = "PKLBootId";
constexpr const char* kMadeKey = "PKLMadeAt";
constexpr const char* kBundlePathKey = "PKLBundlePath";
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

// What the call that just failed did to inWhat.
CFailure Failure(const std::string& inWhat) {
  return CFailure(CFailureKind::system, errno, inWhat);
}

// O_NOFOLLOW and O_DIRECTORY make a link or a plain file under this name fail to open. The
// descriptor is then invalid and errno still holds the reason, which the callers use.
CUniqueFd OpenFolderAt(int inParent, const std::string& inName) {
  return CUniqueFd(
      openat(inParent, inName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The stamp's modes: written readable by its owner only, given everyone's read bits once
// the entry's files are known to be on disk.
constexpr mode_t kStampWritten = 0400;
constexpr mode_t kStampComplete = 0444;

bool IsStamp(const struct stat& inInfo) {
  // The mode must match exactly, with the set-id and sticky bits included in the mask: 0400 and
  // 0444 pass, 0600 and 0644 do not.
  return S_ISREG(inInfo.st_mode) && inInfo.st_uid == geteuid() &&
         ((inInfo.st_mode & 07777) == kStampWritten || (inInfo.st_mode & 07777) == kStampComplete);
}

bool IsCompleteStamp(const struct stat& inInfo) {
  return IsStamp(inInfo) && (inInfo.st_mode & 07777) == kStampComplete;
}

// A stamp of this user's in the folder inFolder, complete or not.
bool HasStamp(int inFolder) {
  struct stat info;
  // The link itself is examined, not its target, so a symbolic link named like the stamp is no
  // regular file and is refused.
  return fstatat(inFolder, PKLKeptEntry::kStampName, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
         IsStamp(info);
}

// Takes the write bits off everything below the open folder inFolder that still has them
// (the unpacking leaves what the archive lists read-only already; links have none to
// take) and counts the bytes of its files. The folder is the maker's own, private to it.
std::optional<CFailure> MakeReadOnly(int inFolder, const std::string& inPath,
                                     std::uint64_t& ioSize) {
  // Works from the inside out: a subfolder loses its write bits after its contents. The folder
  // passed in keeps its own, because seal must still create the stamp in it. Sizes are added to
  // ioSize, which is not reset here.
  std::optional<std::vector<CFolderEntry>> entries = ReadFolderEntries(inFolder);
  if (!entries) return Failure(inPath);
  for (const CFolderEntry& entry : *entries) {
    // The path serves failure messages only; the work itself goes through descriptors.
    const std::string path = PKLPathByAppendingComponent(inPath, entry.name);
    struct stat info;
    if (fstatat(inFolder, entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
      return Failure(path);
    if (S_ISDIR(info.st_mode)) {
      CUniqueFd folder = OpenFolderAt(inFolder, entry.name);
      if (!folder.IsValid()) return Failure(path);
      if (std::optional<CFailure> failure = MakeReadOnly(folder.Get(), path, ioSize))
        return failure;
      // 0755 becomes 0555, and a mode already without write bits is left alone.
      if ((info.st_mode & kWriteBits) != 0 &&
          fchmod(folder.Get(), info.st_mode & 07777 & ~kWriteBits) != 0)
        return Failure(path);
    } else if (S_ISREG(info.st_mode)) {
      ioSize += static_cast<std::uint64_t>(info.st_size);
      if ((info.st_mode & kWriteBits) != 0 &&
          fchmodat(inFolder, entry.name.c_str(), info.st_mode & 07777 & ~kWriteBits, 0) != 0)
        return Failure(path);
    }
  }
  return std::nullopt;
}

std::optional<CFailure> WriteStamp(int inFolder, const std::string& inPath,
                                   const PKLKeptEntryFacts& inFacts) {
  PKLPropertyList stamp;
  // Identifier, boot and signer are left out when unknown, so that they read back as absent or
  // empty. The last use is not written, as the file's own time carries it.
  if (inFacts.identifier) stamp.setString(PKLBundleLayout::kIdentifierKey, *inFacts.identifier);
  stamp.setString(PKLBundleLayout::kNameKey, inFacts.name);
  stamp.setString(kSizeKey, std::to_string(inFacts.size));
  if (!inFacts.bootId.empty()) stamp.setString(kBootKey, inFacts.bootId);
  stamp.setString(kMadeKey, std::to_string(inFacts.madeAt));
  if (inFacts.signer) stamp.setString(PKLBundleLayout::kSignerKey, *inFacts.signer);
  stamp.setString(kBundlePathKey, inFacts.bundlePath);
  // O_EXCL makes this fail if the unpacked payload already holds a file of that name. The
  // descriptor can write although the mode is 0400, since the mode applies to later opens.
  CUniqueFd file(openat(inFolder, PKLKeptEntry::kStampName,
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kStampWritten));
  // The result of close is checked because some file systems report a write error only then.
  // Release hands the descriptor over so that it is not closed twice.
  if (!file.IsValid() || !WriteAll(file.Get(), stamp.text()) || close(file.Release()) != 0)
    return Failure(PKLPathByAppendingComponent(inPath, PKLKeptEntry::kStampName));
  return std::nullopt;
}

}  // namespace

bool PKLKeptEntryUsable(const PKLKeptEntryFacts& inFacts) {
  // Without the test for an empty boot, an entry of an unknown boot would match whenever the
  // current boot is unknown too.
  return inFacts.complete || (!inFacts.bootId.empty() && inFacts.bootId == PKLCurrentBootId());
}

std::string PKLKeptEntry::keyFor(const std::optional<CSha256Digest>& inInfoDigest,
                                 const CSha256Digest& inDataDigest) {
  CSha256 key;
  // The digest covers "Info.datx <hex>\nData.datx <hex>\n", with "none" for a missing information
  // archive, which no 64-digit digest can equal. Changing this text changes every key, so existing
  // entries would no longer be found by their launches.
  key.Update("Info.datx " + (inInfoDigest ? CSha256Hex(*inInfoDigest) : std::string("none")) +
             "\nData.datx " + CSha256Hex(inDataDigest) + "\n");
  return CSha256Hex(key.Finish());
}

bool PKLKeptEntry::isKey(const std::string& inName) {
  return inName.size() == 64 && CSha256FromHex(inName).has_value();
}

std::unique_ptr<PKLKeptEntry> PKLKeptEntry::open(const PKLFolderPlace& inCache,
                                                 const std::string& inKey) {
  CUniqueFd fd = OpenFolderAt(inCache.descriptor(), inKey);
  struct stat info;
  if (!fd.IsValid() || fstat(fd.Get(), &info) != 0 || info.st_uid != geteuid() ||
      (info.st_mode & kWriteBits) != 0 || !HasStamp(fd.Get()))
    return nullptr;
  // A remover holds the exclusive lock and takes the stamp away first; once the shared
  // lock is held, the stamp and the name show whether this is still the entry.
  if (flock(fd.Get(), LOCK_SH | LOCK_NB) != 0) return nullptr;
  struct stat now;
  // Between opening and locking, the entry may have been removed and a new one renamed into its
  // place. The descriptor would then belong to the old folder, which the differing inode or device
  // shows.
  if (!HasStamp(fd.Get()) ||
      fstatat(inCache.descriptor(), inKey.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      now.st_ino != info.st_ino || now.st_dev != info.st_dev)
    return nullptr;
  // A complete stamp is all a warm start needs; an incomplete one is read for its boot.
  PKLKeptEntryFacts facts;
  struct stat stampInfo;
  facts.complete = fstatat(fd.Get(), kStampName, &stampInfo, AT_SYMLINK_NOFOLLOW) == 0 &&
                   IsCompleteStamp(stampInfo);
  if (!facts.complete) {
    // The stamp is read by name, which is sound only because the name was just matched to the
    // locked folder.
    std::optional<PKLKeptEntryFacts> read = PKLReadKeptEntryStamp(inCache, inKey);
    if (!read || !PKLKeptEntryUsable(*read)) return nullptr;
    facts = *read;
  }
  // Null times mean now, which is what the sweep later reads as the last use. A failure is
  // ignored: the entry can still be used and merely looks older.
  utimensat(fd.Get(), kStampName, nullptr, AT_SYMLINK_NOFOLLOW);
  return std::unique_ptr<PKLKeptEntry>(
      new PKLKeptEntry(inCache.pathOf(inKey), std::move(fd), facts));
}

PKLKeptEntry::~PKLKeptEntry() {
  // The thread works on this object's members, and destroying a std::thread that is still joinable
  // ends the program.
  if (m_Completion.joinable()) m_Completion.join();
}

void PKLKeptEntry::startCompletion() {
  if (m_Complete || m_Completing) return;
  // An entry made at 1000 is left alone at 1059 and completed from 1060 on. The wait does not
  // apply when the boot is unknown, since no later launch could open such an entry unless it is
  // completed now.
  if (m_UsableUntilRestart && std::time(nullptr) - m_MadeAt < kSettleSeconds) return;
  m_Completing = true;
  // The result goes through plain members because errno belongs to the thread. They may be read
  // only after the join in finishCompletion.
  auto complete = [this] {
    // The sync must come before the change of mode. The other way round, a crash between the two
    // could leave a stamp that says complete over files that never reached the disk.
    if (syncfs(m_Fd.Get()) != 0) {
      m_CompletionError = errno;
    } else if (fchmodat(m_Fd.Get(), kStampName, kStampComplete, 0) != 0) {
      m_CompletionError = errno;
      m_StampFailed = true;
    }
  };
  // Run here instead, the work is done before the return and m_Completion stays unjoinable, which
  // finishCompletion allows for.
  if (!CTryStartThread(m_Completion, complete)) complete();
}

std::optional<CFailure> PKLKeptEntry::finishCompletion() {
  if (!m_Completing) return std::nullopt;
  if (m_Completion.joinable()) m_Completion.join();
  m_Completing = false;
  if (m_CompletionError == 0) {
    // Set here rather than by the thread, so isComplete stays false until finishCompletion has
    // been called, even if the stamp is already complete.
    m_Complete = true;
    return std::nullopt;
  }
  return CFailure(CFailureKind::system, m_CompletionError,
                  m_StampFailed ? PKLPathByAppendingComponent(m_Path, kStampName)
                                : m_Path + ": cannot be put on disk");
}

PKLKeptEntryMaker::PKLKeptEntryMaker(PKLFolderPlace inCache, std::string inKey,
                                     std::unique_ptr<PKLLockFile> inLock,
                                     std::unique_ptr<PKLWorkingFolder> inFolder)
    : m_Cache(std::move(inCache)),
      m_Key(std::move(inKey)),
      m_MakingLock(std::move(inLock)),
      m_Folder(std::move(inFolder)) {}

PKLKeptEntryMaker::~PKLKeptEntryMaker() {
  // After a successful rename seal has let go of m_Folder, so only a folder that never became an
  // entry is removed here.
  if (m_Folder) m_Folder->remove();
}

const std::string& PKLKeptEntryMaker::path() const {
  // Valid only until seal has put the folder into place; m_Folder is null from then on, for which
  // lockDescriptor returns -1.
  return m_Folder->path();
}

int PKLKeptEntryMaker::lockDescriptor() const {
  return m_Folder ? m_Folder->lockDescriptor() : -1;
}

CResult<std::unique_ptr<PKLKeptEntryMaker>> PKLKeptEntryMaker::reserve(
    const PKLFolderPlace& inCache, const std::string& inKey) {
  PKLLockFile::Outcome lockOutcome;
  CFailure failure;
  std::unique_ptr<PKLLockFile> lock =
      PKLLockFile::acquire(inCache, inKey + ".lock", false, lockOutcome, failure);
  // A null pointer inside a successful result means another launch is making this entry. It has to
  // be told apart from a failure before the lock is tested, as both come without a lock.
  if (lockOutcome == PKLLockFile::Outcome::heldElsewhere)
    return std::unique_ptr<PKLKeptEntryMaker>();
  if (!lock) return failure;
  const PKLWorkingFolder::Kind kind{PKLKeptEntry::kMakingPrefix, PKLKeptEntry::kSweepLockName};
  std::unique_ptr<PKLWorkingFolder> folder = PKLWorkingFolder::reserve(inCache, kind, failure);
  if (!folder || !folder->hold(failure)) {
    if (folder) folder->remove();
    return failure;
  }
  // The maker gets a descriptor of its own, so it does not depend on how long the caller keeps
  // inCache open.
  int cacheFd = fcntl(inCache.descriptor(), F_DUPFD_CLOEXEC, 0);
  if (cacheFd < 0) {
    // The failure is built before the folder is removed, because the removal may change errno.
    CFailure duplicating = Failure(inCache.path());
    folder->remove();
    return duplicating;
  }
  return std::unique_ptr<PKLKeptEntryMaker>(new PKLKeptEntryMaker(
      PKLFolderPlace(inCache.path(), cacheFd), inKey, std::move(lock), std::move(folder)));
}

CResult<std::unique_ptr<PKLKeptEntry>> PKLKeptEntryMaker::seal(PKLKeptEntryFacts inFacts,
                                                               bool inReplace) {
  const int folder = m_Folder->lockDescriptor();
  const std::string& path = m_Folder->path();
  struct stat info;
  // These three facts are set here whatever the caller passed. The size is only added to, so it
  // must come in as 0.
  inFacts.bootId = PKLCurrentBootId();
  inFacts.madeAt = std::time(nullptr);
  inFacts.complete = false;
  if (std::optional<CFailure> failure = MakeReadOnly(folder, path, inFacts.size)) return *failure;
  // The stamp follows the walk and precedes the folder's own change of mode: creating a file in a
  // folder needs its write bit.
  if (std::optional<CFailure> failure = WriteStamp(folder, path, inFacts)) return *failure;
  if (fstat(folder, &info) != 0 || fchmod(folder, info.st_mode & 07777 & ~kWriteBits) != 0)
    return Failure(path);

  PKLLockFile::Outcome outcome;
  CFailure failure;
  // Taken only now, so that the long walk over the files does not keep sweeps and other makers
  // waiting.
  std::unique_ptr<PKLLockFile> sweepLock =
      PKLLockFile::acquire(m_Cache, PKLKeptEntry::kSweepLockName, true, outcome, failure);
  if (!sweepLock) return failure;
  const std::string name = PKLPathLastComponent(path);
  const int cache = m_Cache.descriptor();
  if (renameat(cache, name.c_str(), cache, m_Key.c_str()) != 0) {
    // rename replaces an empty folder by itself; only one with contents gives these two errors.
    if (errno != ENOTEMPTY && errno != EEXIST) return Failure(m_Cache.pathOf(m_Key));
    // Something is in the way: an entry that may be used (one made while the launch
    // looked away from it) is used as it is unless it is to be replaced; anything else
    // is a leftover.
    std::optional<PKLKeptEntryFacts> there = PKLReadKeptEntryStamp(m_Cache, m_Key);
    if (there && PKLKeptEntryUsable(*there) && !inReplace) {
      // Once the lock is released a remover may take the entry before open has its shared lock,
      // hence the failure below. The folder made here is no longer needed and goes with the maker.
      sweepLock.reset();
      if (std::unique_ptr<PKLKeptEntry> entry = PKLKeptEntry::open(m_Cache, m_Key)) return entry;
      return CFailure(CFailureKind::system, 0, m_Cache.pathOf(m_Key),
                      "in place already, but it could not be opened");
    }
    PKLEntryRemoval removal = PKLRemoveKeptEntry(m_Cache, m_Key);
    if (removal != PKLEntryRemoval::removed)
      return CFailure(
          CFailureKind::system, 0, m_Cache.pathOf(m_Key),
          removal == PKLEntryRemoval::inUse ? "in use, not replaced" : "cannot be removed");
    if (renameat(cache, name.c_str(), cache, m_Key.c_str()) != 0)
      return Failure(m_Cache.pathOf(m_Key));
  }
  // The exclusive lock of the making becomes the entry's shared lock while no remover can
  // look (the sweep lock is held).
  CUniqueFd fd = m_Folder->handOver();
  // From here on the folder is the entry; with m_Folder empty, the maker's destructor cannot
  // delete it.
  m_Folder.reset();
  if (flock(fd.Get(), LOCK_SH) != 0) return Failure(m_Cache.pathOf(m_Key));
  return std::unique_ptr<PKLKeptEntry>(
      new PKLKeptEntry(m_Cache.pathOf(m_Key), std::move(fd), inFacts));
}

PKLEntryRemoval PKLRemoveKeptEntry(const PKLFolderPlace& inCache, const std::string& inName) {
  CUniqueFd fd = OpenFolderAt(inCache.descriptor(), inName);
  struct stat info;
  // A name that is already gone counts as removed, so racing removers both succeed.
  if (!fd.IsValid()) return errno == ENOENT ? PKLEntryRemoval::removed : PKLEntryRemoval::failed;
  if (fstat(fd.Get(), &info) != 0 || info.st_uid != geteuid()) return PKLEntryRemoval::failed;
  if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
    return errno == EWOULDBLOCK ? PKLEntryRemoval::inUse : PKLEntryRemoval::failed;
  // An entry has no write bits, and unlinking the stamp needs one on the folder: 0500 becomes
  // 0700. A missing stamp is accepted, so a removal that stopped halfway can be taken up again.
  if (fchmod(fd.Get(), (info.st_mode & 07777) | S_IRWXU) != 0 ||
      (unlinkat(fd.Get(), PKLKeptEntry::kStampName, 0) != 0 && errno != ENOENT))
    return PKLEntryRemoval::failed;
  return CPKLUtil::DeleteFolder(inCache.descriptorPathOf(inName)) ? PKLEntryRemoval::removed
                                                                  : PKLEntryRemoval::failed;
}

std::optional<PKLKeptEntryFacts> PKLReadKeptEntryStamp(const PKLFolderPlace& inCache,
                                                       const std::string& inName) {
  const std::string stampPath = PKLPathByAppendingComponent(inName, PKLKeptEntry::kStampName);
  struct stat info;
  // Owner, type and mode are checked before the contents are parsed. No lock is needed, so callers
  // that act on the facts must hold one themselves.
  if (fstatat(inCache.descriptor(), stampPath.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
      !IsStamp(info))
    return std::nullopt;
  CResult<PKLPropertyList> stamp = PKLPropertyList::readFile(inCache.descriptorPathOf(stampPath));
  if (!stamp) return std::nullopt;
  PKLKeptEntryFacts facts;
  facts.identifier = stamp->stringForKey(PKLBundleLayout::kIdentifierKey);
  facts.name = stamp->stringForKey(PKLBundleLayout::kNameKey).value_or("");
  // Missing or unreadable numbers become 0 and missing texts empty rather than making the stamp
  // fail. An empty bundle path, for one, means the entry is never taken as gone.
  facts.size = std::strtoull(stamp->stringForKey(kSizeKey).value_or("0").c_str(), nullptr, 10);
  facts.lastUse = info.st_mtime;
  facts.complete = IsCompleteStamp(info);
  facts.bootId = stamp->stringForKey(kBootKey).value_or("");
  facts.madeAt = static_cast<std::time_t>(
      std::strtoll(stamp->stringForKey(kMadeKey).value_or("0").c_str(), nullptr, 10));
  facts.signer = stamp->stringForKey(PKLBundleLayout::kSignerKey);
  facts.bundlePath = stamp->stringForKey(kBundlePathKey).value_or("");
  return facts;
}

}  // namespace veltomark_pkl
