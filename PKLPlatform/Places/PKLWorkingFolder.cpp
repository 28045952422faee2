/*
 * Makes, locks, sweeps and removes scratch folders that several processes share one parent for.
 * Whether a folder is in use is told by the flock on the folder itself, so one left by a killed
 * process can be recognised by its free lock. The sweep lock covers the gap in which a new folder
 * exists but is not locked yet: reserve() takes it, sweeps, makes the folder and keeps the lock in
 * the object, and hold() locks the folder before letting it go. After that, remove() deletes the
 * folder, or handOver() gives its lock away.
 */
#include "PKLPlatform/Places/PKLWorkingFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "PKLPlatform/Places/PKLLockFile.h"
#include "PKLStandard/Linux/CPKLUtil.h"
#include "PKLStandard/Linux/io/CFolderEntries.h"

namespace veltomark_pkl {

namespace {

// A new name "<prefix>.XXXXXX", as mkdtemp would give.
std::string NewFolderName(const std::string& inPrefix) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6];
  size_t got = 0;
  // getrandom may give fewer bytes than asked for, so the rest is fetched in further rounds.
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  std::string name = inPrefix + ".";
  // The size less one leaves out the terminating zero, so 62 characters can be picked: byte 64
  // gives index 2, 'C'.
  for (unsigned char byte : bytes) name += kLetters[byte % (sizeof kLetters - 1)];
  return name;
}

// A copy of the place that the working folder keeps for as long as it lives.
std::optional<PKLFolderPlace> CopyOf(const PKLFolderPlace& inPlace, CFailure& outFailure) {
  // A duplicate lets the working folder outlive the caller's place, and close-on-exec keeps it out
  // of started programs.
  int fd = fcntl(inPlace.descriptor(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    outFailure = CFailure(CFailureKind::system, errno, inPlace.path());
    return std::nullopt;
  }
  return PKLFolderPlace(inPlace.path(), fd);
}

std::unique_ptr<PKLLockFile> TakeSweepLock(const PKLFolderPlace& inParent,
                                           const PKLWorkingFolder::Kind& inKind,
                                           CFailure& outFailure) {
  PKLLockFile::Outcome outcome;
  // Waits for the holder, so null means a real failure and not that another process is sweeping.
  return PKLLockFile::acquire(inParent, inKind.sweepLockName, true, outcome, outFailure);
}

// The dot test keeps longer names out: for prefix "VeltoPKL_TEMP", "VeltoPKL_TEMP.a1" matches and
// "VeltoPKL_TEMPS" does not.
bool IsOfKind(const std::string& inName, const std::string& inPrefix) {
  return inName.compare(0, inPrefix.size(), inPrefix) == 0 &&
         (inName.size() == inPrefix.size() || inName[inPrefix.size()] == '.');
}

// Caller holds the sweep lock.
int SweepLocked(const PKLFolderPlace& inUserTemp, const PKLWorkingFolder::Kind& inKind) {
  std::optional<std::vector<CFolderEntry>> entries = ReadFolderEntries(inUserTemp.descriptor());
  if (!entries) return 0;
  int removed = 0;
  for (const CFolderEntry& entry : *entries) {
    if (!IsOfKind(entry.name, inKind.namePrefix)) continue;
    // O_NOFOLLOW | O_DIRECTORY: a link or a file of that name is never a leftover
    // folder and is left alone, so nothing outside U can be reached through it.
    CUniqueFd fd(openat(inUserTemp.descriptor(), entry.name.c_str(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.IsValid()) continue;
    // A lock that cannot be taken belongs to a run, or a program, still alive. In a
    // folder shared with others (a packager's), only this user's own are leftovers.
    struct stat info;
    // The order matters: ownership is settled before a lock is tried, and the lock is taken before
    // deleting. fd stays open until the round ends, so the folder remains locked while its
    // contents go. One that could not be deleted is not counted.
    if (fstat(fd.Get(), &info) == 0 && info.st_uid == geteuid() &&
        flock(fd.Get(), LOCK_EX | LOCK_NB) == 0 &&
        CPKLUtil::DeleteFolder(inUserTemp.descriptorPathOf(entry.name)))
      ++removed;
  }
  return removed;
}

}  // namespace

// m_Path is built from the members because the parameters have been moved from by then. This
// relies on m_UserTemp and m_Name being declared before m_Path.
PKLWorkingFolder::PKLWorkingFolder(PKLFolderPlace inUserTemp, std::string inName,
                                   std::unique_ptr<PKLLockFile> inSweepLock)
    : m_UserTemp(std::move(inUserTemp)),
      m_Name(std::move(inName)),
      m_Path(m_UserTemp.pathOf(m_Name)),
      m_SweepLock(std::move(inSweepLock)) {}

// Does not delete the folder: without a call to remove() it stays on disk for a later sweep.
PKLWorkingFolder::~PKLWorkingFolder() {
  releaseSweepLock();
}

// Destroying the lock object also removes its file when nobody else holds it. Calling this again
// does nothing, so each way out can call it freely.
void PKLWorkingFolder::releaseSweepLock() {
  m_SweepLock.reset();
}

const PKLWorkingFolder::Kind& PKLWorkingFolder::workingFolders() {
  static const Kind kind{kNamePrefix, kSweepLockName};
  return kind;
}

int PKLWorkingFolder::sweep(const PKLFolderPlace& inUserTemp) {
  return sweep(inUserTemp, workingFolders());
}

int PKLWorkingFolder::sweep(const PKLFolderPlace& inParent, const Kind& inKind) {
  CFailure failure;
  std::unique_ptr<PKLLockFile> lock = TakeSweepLock(inParent, inKind, failure);
  // Without the lock nothing is touched and the count is 0, the same as when no leftovers were
  // found.
  return lock ? SweepLocked(inParent, inKind) : 0;
}

std::unique_ptr<PKLWorkingFolder> PKLWorkingFolder::reserve(const PKLFolderPlace& inUserTemp,
                                                            CFailure& outFailure) {
  return reserve(inUserTemp, workingFolders(), outFailure);
}

std::unique_ptr<PKLWorkingFolder> PKLWorkingFolder::reserve(const PKLFolderPlace& inParent,
                                                            const Kind& inKind,
                                                            CFailure& outFailure) {
  std::optional<PKLFolderPlace> userTemp = CopyOf(inParent, outFailure);
  if (!userTemp) return nullptr;
  // Taken before the sweep and kept past mkdirat: another process sweeping in between would find
  // the new folder unlocked and delete it. On a failed return the local pointer lets the lock go.
  std::unique_ptr<PKLLockFile> sweepLock = TakeSweepLock(*userTemp, inKind, outFailure);
  if (!sweepLock) return nullptr;
  SweepLocked(*userTemp, inKind);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = NewFolderName(inKind.namePrefix);
    // The sweep lock moves into the object here and so stays held after the return, until hold(),
    // remove(), handOver() or the destructor drops it.
    if (mkdirat(userTemp->descriptor(), name.c_str(), 0700) == 0)
      return std::unique_ptr<PKLWorkingFolder>(
          new PKLWorkingFolder(std::move(*userTemp), std::move(name), std::move(sweepLock)));
    // A name already taken is worth another random one; other errors would come back on each
    // attempt.
    if (errno != EEXIST) {
      outFailure = CFailure(CFailureKind::system, errno, userTemp->pathOf(name));
      return nullptr;
    }
  }
  outFailure = CFailure(CFailureKind::system, 0, userTemp->pathOf(inKind.namePrefix + ".XXXXXX"),
                        "no free name");
  return nullptr;
}

bool PKLWorkingFolder::hold(CFailure& outFailure) {
  // Opened by name at this point and not in reserve(), so the lock lands on whatever folder the
  // owner has put there since.
  CUniqueFd fd(openat(m_UserTemp.descriptor(), m_Name.c_str(),
                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.IsValid() || flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
    // Stored before the sweep lock is released, as closing and unlinking may change errno.
    outFailure = CFailure(CFailureKind::system, errno, m_Path);
    releaseSweepLock();
    return false;
  }
  // The folder's own lock is in place before the sweep lock goes; the other way round a sweep
  // could slip in between.
  m_FolderFd = std::move(fd);
  releaseSweepLock();
  return true;
}

CUniqueFd PKLWorkingFolder::handOver() {
  // The empty name is what makes a later remove() return early. path() still gives the old path.
  m_Name.clear();
  releaseSweepLock();
  return std::move(m_FolderFd);
}

PKLWorkingFolder::Removal PKLWorkingFolder::remove() {
  // Must come before the fresh open: flock ties a lock to the open file description, so our own
  // descriptor would make the attempt below fail and report inUse.
  m_FolderFd.Reset();
  if (m_Name.empty()) return Removal::removed;
  // A fresh descriptor, which shares nothing with the one the program inherited:
  // its lock is taken only when nobody else holds W's.
  CUniqueFd fd(openat(m_UserTemp.descriptor(), m_Name.c_str(),
                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.IsValid()) {
    releaseSweepLock();
    return errno == ENOENT ? Removal::removed : Removal::failed;
  }
  // fd keeps the folder locked during the deletion, which holds off sweeps by other processes even
  // though hold() has given up the sweep lock.
  Removal result = Removal::removed;
  if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
    result = errno == EWOULDBLOCK ? Removal::inUse : Removal::failed;
  else if (!CPKLUtil::DeleteFolder(m_UserTemp.descriptorPathOf(m_Name)))
    result = Removal::failed;
  fd.Reset();
  releaseSweepLock();
  return result;
}

}  // namespace veltomark_pkl
