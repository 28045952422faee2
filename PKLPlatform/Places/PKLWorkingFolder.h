// The working folder W of one run: a new folder "VeltoPKL_TEMP.XXXXXX" inside the
// user's temporary directory U, locked (flock) for as long as the run and the program
// it started live. The launcher hands the lock descriptor to the program it starts
// (PKLTask::inheritDescriptor), so a folder stays locked while its program runs even
// when the launcher is gone.
//
// Folders in U whose lock nobody holds are left over from runs that were killed;
// reserve() removes them first. Sweeping and making W happen under one sweep lock
// in U, held until hold() has locked W, so no sweep ever removes a folder that is
// being made. U is used through its descriptor only: W is made with mkdirat, opened,
// locked and removed relative to it. One thread uses an object; different processes
// may race freely.
//
// The same protocol serves other kinds of locked scratch folders (pklpack's stages),
// each kind with its own name prefix and sweep lock in the folder that holds them.
#pragma once

#include <memory>
#include <string>

#include "PKLPlatform/Places/PKLFolderPlace.h"
#include "PKLStandard/Common/CFailure.h"
#include "PKLStandard/Linux/io/CUniqueFd.h"

namespace veltomark_pkl {

class PKLLockFile;

class PKLWorkingFolder {
 public:
  // The common beginning of every working folder's name.
  static constexpr const char* kNamePrefix = "VeltoPKL_TEMP";
  // The sweep lock's file in U.
  static constexpr const char* kSweepLockName = "sweep.lock";

  // A kind of locked folder: folders "<namePrefix>.XXXXXX" made in one parent, and
  // the sweep lock's file there. Leftovers are the folders of this user whose name is
  // namePrefix or starts with namePrefix and a dot.
  struct Kind {
    std::string namePrefix;
    std::string sweepLockName;
  };
  // The launcher's working folders: kNamePrefix and kSweepLockName.
  static const Kind& workingFolders();

  // Takes U's sweep lock (waiting for other launchers' short sweeps), removes the
  // unlocked leftovers and makes a new empty W. Null with outFailure (errno, the path)
  // on failure, and then no lock is held.
  static std::unique_ptr<PKLWorkingFolder> reserve(const PKLFolderPlace& inUserTemp,
                                                   CFailure& outFailure);
  // The same for folders of inKind in inParent.
  static std::unique_ptr<PKLWorkingFolder> reserve(const PKLFolderPlace& inParent,
                                                   const Kind& inKind, CFailure& outFailure);

  // Removes the unlocked leftovers of U under its sweep lock; the number removed.
  static int sweep(const PKLFolderPlace& inUserTemp);
  static int sweep(const PKLFolderPlace& inParent, const Kind& inKind);

  ~PKLWorkingFolder();
  PKLWorkingFolder(const PKLWorkingFolder&) = delete;
  PKLWorkingFolder& operator=(const PKLWorkingFolder&) = delete;

  const std::string& path() const { return m_Path; }

  // Locks W as it stands now (made afresh by its owner after reserve()) and lets go
  // of the sweep lock. False when W cannot be opened or locked.
  bool hold(CFailure& outFailure);

  // The descriptor that holds W's lock, -1 before hold() and after remove().
  // Close-on-exec: only the program that is to keep W locked gets it.
  int lockDescriptor() const { return m_FolderFd.Get(); }

  enum class Removal { removed, inUse, failed };
  // Lets go of W's lock and removes W with everything in it, unless another process
  // (one the started program left running) still holds the lock: inUse, and W is
  // left for the sweep of a later launch. failed when W could not be removed entirely.
  Removal remove();

  // Hands W over to a caller that has renamed it elsewhere (a kept entry made in it):
  // the descriptor holding its lock; remove() then removes nothing.
  CUniqueFd handOver();

 private:
  PKLWorkingFolder(PKLFolderPlace inUserTemp, std::string inName,
                   std::unique_ptr<PKLLockFile> inSweepLock);
  void releaseSweepLock();

  PKLFolderPlace m_UserTemp;
  std::string m_Name;  // W's name in U
  std::string m_Path;
  std::unique_ptr<PKLLockFile> m_SweepLock;
  CUniqueFd m_FolderFd;
};

}  // namespace veltomark_pkl
