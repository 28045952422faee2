#include "PKLCore/Linux/Classes/PKLCore.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "PKLCore/Linux/Classes/PKLPreflight.h"
#include "PKLCore/Linux/Classes/PKLProgressWindowController.h"
#include "PKLPlatform/Bundle/PKLBundle.h"
#include "PKLPlatform/Places/PKLRoom.h"
#include "PKLPlatform/Places/PKLTemporaryDirectory.h"
#include "PKLPlatform/Places/PKLWorkingFolder.h"
#include "PKLPlatform/Trust/PKLLaunchTrust.h"
#include "PKLPlatform/Trust/PKLTrustPolicy.h"
#include "PKLStandard/Common/CDirectoryHolder.h"
#include "PKLStandard/Common/CPKLXMLLoader.h"
#include "PKLStandard/Common/CShownText.h"
#include "PKLStandard/Common/CStartThread.h"
#include "PKLStandard/Common/CStartupType.h"
#include "PKLStandard/Linux/CPKLUtil.h"
#include "PKLStandard/Linux/archive/CArchiveOperations.h"
#include "PKLStandard/Linux/crypto/CKeyText.h"
#include "PKLStandard/Linux/io/CPath.h"
#include "PKLStandard/Linux/io/CWriteAll.h"

namespace veltomark_pkl {

namespace {

// Exit statuses of the launcher's own failures.
constexpr int kStatusOtherInstance = 75;
constexpr int kStatusNoWorkingFolder = 73;
constexpr int kStatusPayloadFailed = 74;
constexpr int kStatusNoProgram = 127;
constexpr int kStatusCannotStart = 126;
constexpr int kStatusUntrusted = 77;

std::string SignalName(int inSignal) {
  const char* abbreviation = sigabbrev_np(inSignal);
  return abbreviation ? std::string("SIG") + abbreviation : "signal " + std::to_string(inSignal);
}

std::string Localized(const char* inKey) {
  return PKLBundle::mainBundle().localizedStringForKey(inKey);
}

// The texts of an alert and of a line on the error stream hold what the bundle records
// (its paths, names and keys, its string tables): each is shown as pklpack list shows
// names, so that none of them can forge a line or reach the terminal as a control.
void CriticalAlert(PKLApplication& inApplication, const char* inMessageKey,
                   const std::string& inInformativeText) {
  inApplication.windowSystem().runCriticalAlert(CShownText(Localized(inMessageKey), true),
                                                CShownText(Localized("PKL_OK"), true),
                                                CShownText(inInformativeText, true));
}

}  // namespace

void PKLCoreReport(const std::string& inText) {
  WriteAll(STDERR_FILENO,
           std::string(PKLCore::kProgramName) + ": " + CShownText(inText, true) + "\n");
}

std::optional<PKLFolderPlace> PKLCore::userTemporaryDirectory(std::string& outReason) {
  return PKLUserTemporaryDirectory(PKLTemporaryEnvironment::current(), outReason);
}

std::optional<std::string> PKLCore::trustRefusal(std::string& outDetail) {
  const PKLLaunchTrust& trust = PKLMainBundleTrust();
  if (!trust.refusal) {
    // The containers are then checked against the list that was verified, and a kept
    // entry records whose it is.
    if (trust.checksFiles()) _verifiedDigests = trust.verification.digests;
    if (trust.verification.signature == PKLBundleVerification::Signature::valid)
      _verifiedSigner = trust.verification.signer;
    return std::nullopt;
  }
  const PKLBundleVerification& verification = trust.verification;
  if (trust.policy.state == PKLTrustPolicy::State::unsafe)
    outDetail = trust.policy.reason;
  else if (verification.signer && !trust.policy.trusts(*verification.signer))
    outDetail = "signed by " + CPublicKeyFingerprint(*verification.signer);
  else if (!verification.problems.empty())
    outDetail = verification.problems.front();
  return trust.refusal;
}

void PKLCore::refuse(PKLApplication& inApplication, const std::string& inRefusal,
                     const std::string& inDetail) {
  const std::string text = PKLBundle::mainBundle().bundlePath() + ": " + inRefusal;
  CriticalAlert(inApplication, "PKL_UNTRUSTED", text);
  PKLCoreReport("refusing " + text + (inDetail.empty() ? "" : " (" + inDetail + ")"));
  inApplication.terminate(kStatusUntrusted);
}

PKLRecordedDigest PKLCore::recordedDigestOf(const PKLBundle& inBundle,
                                            const std::string& inPath) const {
  if (!_verifiedDigests) return PKLRecordedDigestOf(inBundle, inPath);
  PKLRecordedDigest recorded;
  const std::string prefix = inBundle.bundlePath() + "/";
  if (inPath.rfind(prefix, 0) == 0)
    recorded.digest = PKLRecordedFileDigest(*_verifiedDigests, inPath.substr(prefix.size()));
  return recorded;
}

PKLRecordedDigest PKLCore::checkedDigestOf(const PKLBundle& inBundle, const std::string& inPath,
                                           bool inKeeping) const {
  // Without a policy only a launch that keeps the payload checks it: the entry's key
  // names the digests, and a later launch, under a policy too, runs the entry for them.
  if (!_verifiedDigests && !inKeeping) return {};
  return recordedDigestOf(inBundle, inPath);
}

void PKLCore::applicationWillFinishLaunching(PKLApplication& inApplication) {
  _application = &inApplication;
  // The user's trusted-keys policy, before anything is made, locked or unpacked: the
  // instance lock takes the identifier of a bundle the policy let open.
  std::string reason;
  if (std::optional<std::string> refusal = trustRefusal(reason))
    return refuse(inApplication, *refusal, reason);
  if (isAlreadyExecuting()) {
    PKLCoreReport("another instance of " + PKLBundle::mainBundle().bundleIdentifier().value_or("") +
                  " is running");
    inApplication.terminate(kStatusOtherInstance);
  }
}

void PKLCore::applicationWillTerminate(PKLApplication&) {
  _instanceLock.reset();
}

bool PKLCore::isAlreadyExecuting() {
  std::optional<std::string> identifier = PKLBundle::mainBundle().bundleIdentifier();
  if (!identifier) return false;
  std::string reason;
  std::optional<PKLFolderPlace> userTemp = userTemporaryDirectory(reason);
  // Without a temporary place the launch stops at the working folder anyway.
  if (!userTemp) return false;
  PKLInstanceLock::Outcome outcome;
  _instanceLock = PKLInstanceLock::tryAcquire(*userTemp, *identifier, outcome, reason);
  if (outcome == PKLInstanceLock::Outcome::failed)
    PKLCoreReport("cannot take the instance lock, going on without it: " + reason);
  return outcome == PKLInstanceLock::Outcome::heldElsewhere;
}

void PKLCore::applicationDidFinishLaunching(PKLApplication& inApplication) {
  _application = &inApplication;
  const PKLBundle& mainBundle = PKLBundle::mainBundle();
  PKLSignalRelay& relay = inApplication.signalRelay();

  std::string reason;

  // The preflight: whether this machine runs the payload's programs, before
  //    anything is made or unpacked.
  const PKLBundleRequirements needs = PKLBundleRequirements::fromInfo(mainBundle.infoDictionary());
  if (std::optional<std::string> mismatch =
          PKLSystemMismatch(needs, PKLSystemDescription::current())) {
    CriticalAlert(inApplication, "PKL_SYSTEMMISMATCH", *mismatch);
    PKLCoreReport("cannot run on this system: " + *mismatch);
    inApplication.terminate(kStatusCannotStart);
    return;
  }

  // A bundle that keeps its unpacked payload starts warm from its entry when there is
  // one; otherwise this launch makes the entry, in a folder of its own beside it, in
  // place of the working folder (PKLCoreKeeping.cpp).
  std::optional<PKLKeepingPlan> keeping = keepingPlan();
  std::unique_ptr<PKLKeptEntryMaker> maker;
  if (keeping) {
    if (!keeping->refresh)
      if (std::unique_ptr<PKLKeptEntry> entry = PKLKeptEntry::open(keeping->cache, keeping->key))
        return runFromKeptEntry(inApplication, std::move(entry), *keeping);
    // A cache without the payload's room gets no entry: the launch unpacks into a
    // working folder, where the room is looked for as always.
    const std::optional<PKLRoomNeeded> room = PKLRoomForPayload(needs);
    if (std::optional<std::string> shortfall =
            room ? PKLRoomShortfall(keeping->cache.descriptor(), *room) : std::nullopt) {
      PKLCoreReport("not keeping the payload: no room in " + keeping->cache.path() + ": " +
                    *shortfall);
    } else {
      PKLKeptEntryMaker::Outcome outcome;
      maker = PKLKeptEntryMaker::reserve(keeping->cache, keeping->key, outcome, reason);
      if (outcome == PKLKeptEntryMaker::Outcome::failed)
        PKLCoreReport("not keeping the payload: " + reason);
    }
    if (!maker) keeping.reset();
    reason.clear();
  }

  // 1. The working folder: a new folder in the first of the user's temporary places
  //    with room for the payload, made under the sweep lock that step 4 lets go of.
  //    When none has the room, nothing is made. A launch that makes a kept entry
  //    unpacks into the entry's own new folder instead.
  std::unique_ptr<PKLWorkingFolder> workingFolder;
  if (!maker) {
    const std::optional<PKLRoomNeeded> room = PKLRoomForPayload(needs);
    std::vector<std::string> skipped;
    std::optional<PKLFolderPlace> userTemp =
        PKLUserTemporaryDirectory(PKLTemporaryEnvironment::current(), reason, room, &skipped);
    if (!userTemp && !skipped.empty()) {
      CriticalAlert(inApplication, "PKL_EXTRACTFAILURE", PKLNoRoomText(*room, reason));
      PKLCoreReport("no room to unpack the payload: " + reason);
      inApplication.terminate(kStatusPayloadFailed);
      return;
    }
    for (const std::string& place : skipped)
      PKLCoreReport("skipped " + place + " (no room for the payload)");
    if (userTemp) workingFolder = PKLWorkingFolder::reserve(*userTemp, reason);
  }
  std::string temporaryFolderPath = maker           ? maker->path()
                                    : workingFolder ? workingFolder->path()
                                                    : std::string();

  // 2. The holder makes the folder afresh. The working folder removes it at the end,
  //    unless a process the program left running still uses it. The folder an entry
  //    is made in is new, and locked already.
  std::unique_ptr<CDirectoryHolder> holder;
  if (!maker) holder = std::make_unique<CDirectoryHolder>(temporaryFolderPath, std::string());
  std::unique_ptr<PKLKeptEntry> entry;

  // 3. The resources, from the bundle model.
  const std::string infoDatx = mainBundle.pathForResource(PKLBundleResource::informationArchive);
  const std::string dataDatx = mainBundle.pathForResource(PKLBundleResource::payloadArchive);

  // 4. No working folder: the alert, and nothing else happens.
  if (!maker && (!PKLIsDirectory(temporaryFolderPath) || !workingFolder->hold(reason))) {
    if (reason.empty()) reason = temporaryFolderPath + ": could not be made";
    CriticalAlert(inApplication, "PKL_TEMPFOLDERCREATEFAILURE", "");
    PKLCoreReport("cannot make the working folder: " + reason);
    holder.reset();
    if (workingFolder) workingFolder->remove();
    inApplication.terminate(kStatusNoWorkingFolder);
    return;
  }

  // Removing the working folder, and the lock on it.
  auto releaseWorkingFolder = [&]() {
    holder.reset();
    _workingFolderLock = -1;
    entry.reset();
    maker.reset();
    if (!workingFolder) return PKLWorkingFolder::Removal::removed;
    PKLWorkingFolder::Removal removal = workingFolder->remove();
    workingFolder.reset();
    return removal;
  };
  // A signal before the program runs removes the working folder and ends the run.
  auto stoppedBySignal = [&]() {
    int sig = relay.pendingSignal();
    if (sig == 0) return false;
    releaseWorkingFolder();
    PKLCoreReport("stopped by " + SignalName(sig) + " before the program started");
    inApplication.terminate(128 + sig);
    return true;
  };
  if (workingFolder) _workingFolderLock = workingFolder->lockDescriptor();
  if (stoppedBySignal()) return;

  // 5. The information archive, unpacked here straight from its container (no
  //    decoded copy) with no window on screen; only its Info/ folder. Its failures
  //    are not looked at: resolution falls back to the scan. But a digest the bundle
  //    records for it must match, as the payload's must.
  {
    PKLBundleFileRange range;
    std::string unused;
    CFailure ignored;
    if (mainBundle.openResource(PKLBundleResource::informationArchive, range, unused)) {
      PKLContainerDigestCheck infoCheck(range,
                                        checkedDigestOf(mainBundle, infoDatx, maker != nullptr));
      ExtractArchive(infoCheck.archive(), temporaryFolderPath,
                     CArchiveRules{infoDatx, "Info", maker != nullptr}, &relay.cancelFlag(),
                     ignored);
      if (stoppedBySignal()) return;
      if (!infoCheck.matches(reason)) {
        if (_verifiedDigests) {
          releaseWorkingFolder();
          return refuse(inApplication, "altered", infoDatx + ": " + reason);
        }
        CFailure altered;
        altered.Set(EBADMSG, infoDatx, reason);
        CriticalAlert(inApplication, "PKL_EXTRACTFAILURE", altered.Describe());
        PKLCoreReport("cannot unpack the information archive " + infoDatx + ": " +
                      altered.Describe(infoDatx));
        releaseWorkingFolder();
        inApplication.terminate(kStatusPayloadFailed);
        return;
      }
    }
  }
  if (stoppedBySignal()) return;

  // 6. The progress window.
  auto controller = std::make_shared<PKLProgressWindowController>(inApplication.windowSystem());
  if (!controller->init()) controller.reset();
  if (controller) {
    controller->progressIndicator().setIndeterminate(false);
    controller->setTitle(Localized("PKL_FILE_EXTRACT"));
  }

  // 7. The payload worker on its own thread, while the window runs modally.
  auto task = std::make_shared<PKLPayloadTask>();
  task->DataFilePath = dataDatx;
  task->DataDigest = checkedDigestOf(mainBundle, dataDatx, maker != nullptr);
  task->Bundle = &mainBundle;
  task->TemporaryFolderPath = temporaryFolderPath;
  task->ReadOnly = maker != nullptr;
  task->ProgressController = controller;
  task->cancel = &relay.cancelFlag();
  // Joined once the loop ends, so that nothing of the worker (the open container among
  // its locals) is left when the program starts or the folder goes. Without a thread
  // to be had, the window goes and the work is done here.
  std::thread worker;
  if (controller && !CTryStartThread(worker, [this, task] { runPayloadWorker(task); })) {
    controller->close();
    controller.reset();
    task->ProgressController.reset();
  }
  if (worker.joinable()) {
    inApplication.runModalForWindow(controller->window());
    worker.join();
  } else {
    // No window to run modally: the work is done here, and nothing is reported.
    runPayloadWorker(task);
  }

  // 8. A pause with the bar at 100, where a window shows it (one second unless the
  //    bundle's author chose another); then the window goes.
  if (inApplication.windowSystem().showsWindows())
    std::this_thread::sleep_for(mainBundle.progressPause());
  if (controller) controller->close();
  controller.reset();

  if (stoppedBySignal()) return;
  if (!task->Altered.empty()) {
    releaseWorkingFolder();
    return refuse(inApplication, "altered", task->Altered);
  }
  if (task->outcome.load() == PKLPayloadOutcome::failed) {
    CriticalAlert(inApplication, "PKL_EXTRACTFAILURE", task->failure.Describe());
    PKLCoreReport("cannot unpack the payload archive " + task->DataFilePath + ": " +
                  task->failure.Describe(task->DataFilePath));
    releaseWorkingFolder();
    inApplication.terminate(kStatusPayloadFailed);
    return;
  }

  // The entry, made read-only, stamped and put in place; the program runs from it. Its
  // files go to disk as the system writes them back, and a later launch completes it; only
  // where this boot cannot be told from the next are they put on disk while the program
  // runs. An entry that cannot be put in place leaves this launch where it unpacked, as a
  // working folder that goes at the end.
  if (maker) {
    entry = maker->seal(ownEntryFacts(), keeping->refresh, reason);
    if (entry) {
      temporaryFolderPath = entry->path();
      _workingFolderLock = entry->lockDescriptor();
      if (!entry->usableUntilRestart()) entry->startCompletion();
    } else {
      PKLCoreReport("not keeping the payload: " + reason);
      keeping.reset();
      _workingFolderLock = maker->lockDescriptor();
    }
  }

  // 9. The program and its argument.
  std::optional<std::vector<std::string>> params;
  std::optional<std::string> program =
      executableFileAtTemporaryFolder(temporaryFolderPath, &params);

  // 10. Its run; the launcher waits.
  PKLLaunchResult result = executeFile(program, params);
  reportLaunch(inApplication, result, program);
  if (entry) finishEntryCompletion(*entry);

  // 11. The working folder goes, with all that the archives put there, unless what
  //     the program left running still uses it.
  switch (releaseWorkingFolder()) {
    case PKLWorkingFolder::Removal::removed:
      break;
    case PKLWorkingFolder::Removal::inUse:
      PKLCoreReport("left the working folder " + temporaryFolderPath +
                    ": a process the program started still uses it; a later launch removes it");
      break;
    case PKLWorkingFolder::Removal::failed:
      PKLCoreReport("could not remove the working folder " + temporaryFolderPath);
      break;
  }

  if (keeping) sweepCache(*keeping);

  // 12. The end, with the status the run earned.
  terminateWith(inApplication, result);
}

void PKLCore::reportLaunch(PKLApplication& inApplication, const PKLLaunchResult& inResult,
                           const std::optional<std::string>& inProgram) {
  if (inResult.kind == PKLLaunchResult::Kind::notStarted) {
    std::string detail = *inProgram + ": " + inResult.reason;
    CriticalAlert(inApplication, "PKL_LAUNCHFAILURE", detail);
    PKLCoreReport("cannot start " + detail);
  } else if (inResult.kind == PKLLaunchResult::Kind::nothingToStart) {
    PKLCoreReport("no program found in the bundle");
  }
}

void PKLCore::terminateWith(PKLApplication& inApplication, const PKLLaunchResult& inResult) {
  switch (inResult.kind) {
    case PKLLaunchResult::Kind::ended:
      if (inResult.status.signaled)
        inApplication.terminateBySignal(inResult.status.signal);
      else
        inApplication.terminate(inResult.status.code);
      break;
    case PKLLaunchResult::Kind::nothingToStart:
      inApplication.terminate(kStatusNoProgram);
      break;
    case PKLLaunchResult::Kind::notStarted:
      inApplication.terminate(kStatusCannotStart);
      break;
    case PKLLaunchResult::Kind::interrupted: {
      int sig = inApplication.signalRelay().pendingSignal();
      PKLCoreReport("stopped by " + SignalName(sig) + " before the program started");
      inApplication.terminate(128 + sig);
      break;
    }
  }
}

void PKLCore::runPayloadWorker(std::shared_ptr<PKLPayloadTask> inTask) {
  try {
    extractDataTask(inTask);
  } catch (...) {
    // Memory ran out, or the like: the payload counts as not unpacked, and the
    // launch goes on to its alert and clean-up instead of ending here.
    inTask->failure.Set(ENOMEM, inTask->DataFilePath);
    inTask->outcome = PKLPayloadOutcome::failed;
    _application->abortModal();
  }
}

void PKLCore::extractDataTask(std::shared_ptr<PKLPayloadTask> inTask) {
  const std::string& dataFilePath = inTask->DataFilePath;
  const std::string& temporaryFolderPath = inTask->TemporaryFolderPath;
  std::shared_ptr<PKLProgressWindowController> controller = inTask->ProgressController;
  auto cancelled = [&] { return inTask->cancel && inTask->cancel->load(); };
  auto report = [&](double inValue) {
    if (!controller) return;
    _application->performOnMainThread(
        [controller, inValue] { controller->setProgressValue(inValue); }, true);
  };

  // The payload is unpacked straight from its container (a whole file, or a byte
  // range of a one-file bundle), the rotation undone as it is read: no decoded copy
  // is written anywhere. 40 once the container is open and found to be a regular file.
  PKLBundleFileRange range;
  std::string unused;
  const bool opened =
      inTask->Bundle
          ? inTask->Bundle->openResource(PKLBundleResource::payloadArchive, range, unused)
          : PKLOpenBundleFile(dataFilePath, PKLBundleLink::followed, range, unused);
  const int openError = opened ? 0 : errno;
  const bool present = opened || openError != ENOENT;
  CFailure failure;
  if (!opened && present) failure.Set(openError, dataFilePath);
  bool unpacked = false;
  report(10);
  // The container's digest, when one is checked, over the very bytes inflated.
  std::unique_ptr<PKLContainerDigestCheck> check;
  if (opened) check = std::make_unique<PKLContainerDigestCheck>(range, inTask->DataDigest);
  report(40);
  if (opened && !cancelled())
    unpacked = ExtractArchive(check->archive(), temporaryFolderPath,
                              CArchiveRules{dataFilePath, "Data", inTask->ReadOnly}, inTask->cancel,
                              failure);
  std::string mismatch;
  if (check && !check->matches(mismatch)) {
    unpacked = false;
    failure.Set(EBADMSG, dataFilePath, mismatch);
    if (_verifiedDigests) inTask->Altered = dataFilePath + ": " + mismatch;
  }
  report(100);
  // A payload archive that is not there is no failure: nothing was to be unpacked.
  if (present && !unpacked) {
    if (!failure.IsSet()) failure.Set(ECANCELED, dataFilePath);
    inTask->failure = failure;
  }
  inTask->outcome = !present   ? PKLPayloadOutcome::absent
                    : unpacked ? PKLPayloadOutcome::unpacked
                               : PKLPayloadOutcome::failed;
  controller.reset();
  _application->abortModal();
}

std::optional<std::string> PKLCore::executableFileAtTemporaryFolder(
    const std::string& inTemporaryFolder, std::optional<std::vector<std::string>>* outParams) {
  if (outParams) outParams->reset();
  const std::string dataFolder = PKLPathByAppendingComponent(inTemporaryFolder, "Data");
  const std::string startupPath =
      PKLPathByAppendingComponent(inTemporaryFolder, "Info/Startup.xml");

  std::optional<std::string> program;
  if (PKLFileExists(startupPath)) {
    std::unique_ptr<CStartupType> startup(CPKLXMLLoader::LoadStartupXML(startupPath));
    if (startup && !startup->m_Exec.empty()) {
      std::string exec = startup->m_Exec;
      const std::string placeholder = "$Data$";
      for (std::string::size_type at = exec.find(placeholder); at != std::string::npos;
           at = exec.find(placeholder, at + dataFolder.size())) {
        exec.replace(at, placeholder.size(), dataFolder);
      }
      if (PKLPathExtension(exec) == "app") {
        std::unique_ptr<PKLBundle> bundle = PKLBundle::bundleWithPath(exec);
        program = bundle ? bundle->executablePath() : std::nullopt;
      } else {
        program = exec;
      }
      if (outParams) *outParams = std::vector<std::string>{startup->m_Param};
    }
  }
  if (program) return program;

  // The fallback: the first entry of the payload folder that may be executed, in the
  // order the folder lists them.
  DIR* dir = opendir(dataFolder.c_str());
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
  closedir(dir);
  for (const std::string& name : names) {
    if (name.empty() || name[0] == '.') continue;
    const std::string path = PKLPathByAppendingComponent(dataFolder, name);
    if (!PKLIsExecutable(path)) continue;
    std::unique_ptr<PKLBundle> bundle = PKLBundle::bundleWithPath(path);
    if (!bundle) return path;
    if (std::optional<std::string> executable = bundle->executablePath()) return executable;
  }
  return std::nullopt;
}

PKLLaunchResult PKLCore::executeFile(const std::optional<std::string>& inPath,
                                     const std::optional<std::vector<std::string>>& inParams) {
  PKLLaunchResult result;
  if (!inPath) return result;
  if (!inPath->starts_with('/')) {
    result.kind = PKLLaunchResult::Kind::notStarted;
    result.reason = "not an absolute path (a program is never looked up in the current folder)";
    return result;
  }
  std::vector<std::string> arguments = inParams.value_or(std::vector<std::string>{});
  if (_application)
    arguments.insert(arguments.end(), _application->arguments().begin(),
                     _application->arguments().end());
  PKLTask task(*inPath, std::move(arguments));
  std::string bundlePath = PKLBundle::mainBundle().bundlePath();
  task.setEnvironmentValue("PKL_BUNDLE_PATH", bundlePath);
  if (_workingFolderLock >= 0) task.inheritDescriptor(_workingFolderLock);
  if (_instanceLock) task.inheritDescriptor(_instanceLock->descriptor());
  PKLSignalRelay* relay = _application ? &_application->signalRelay() : nullptr;
  if (!task.launch(relay, result.error)) {
    result.kind = relay && relay->pendingSignal() != 0 ? PKLLaunchResult::Kind::interrupted
                                                       : PKLLaunchResult::Kind::notStarted;
    result.reason = std::strerror(result.error);
    return result;
  }
  result.status = task.waitUntilExit();
  result.kind = PKLLaunchResult::Kind::ended;
  return result;
}

}  // namespace veltomark_pkl
