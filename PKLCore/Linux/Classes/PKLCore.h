// The launcher's application delegate: the single-instance guard before launching
// finishes, then the launch sequence (working folder, information archive, payload
// worker under the progress window, resolution and start of the packaged program,
// clean-up), ending with the exit status of the run. Main thread, except
// extractDataTask, which is the payload worker's body: on a thread of its own while a
// window shows, and on the main thread, inside the modal loop, when none does.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PKLCore/Linux/Classes/PKLContainerDigestCheck.h"
#include "PKLPlatform/Application/PKLApplication.h"
#include "PKLPlatform/Bundle/PKLBundleDigests.h"
#include "PKLPlatform/Cache/PKLKeptEntry.h"
#include "PKLPlatform/Places/PKLFolderPlace.h"
#include "PKLPlatform/Places/PKLInstanceLock.h"
#include "PKLPlatform/Process/PKLTask.h"
#include "PKLStandard/Common/CFailure.h"
#include "PKLStandard/Linux/crypto/CEd25519.h"

namespace veltomark_pkl {

class PKLBundle;
class PKLProgressWindowController;

// What the payload worker found; written before it aborts the modal loop.
enum class PKLPayloadOutcome { pending, absent, unpacked, failed };

// The payload task's entries, kept alive by the worker thread while it runs.
struct PKLPayloadTask {
  std::string DataFilePath;           // the bundle's encoded payload archive, or its name
  PKLRecordedDigest DataDigest;       // what the bundle records for it
  const PKLBundle* Bundle = nullptr;  // when set, the payload is its resource, in either form
  std::string TemporaryFolderPath;    // the working folder
  bool ReadOnly = false;  // a kept entry: no write bits, its data sent to disk as it goes
  std::shared_ptr<PKLProgressWindowController> ProgressController;  // may be null
  const std::atomic<bool>* cancel = nullptr;  // stops the unpacking when it turns true
  std::atomic<PKLPayloadOutcome> outcome{PKLPayloadOutcome::pending};
  CFailure failure;     // why, when failed; written before the outcome
  std::string Altered;  // under a policy, why the payload is not what was signed
};

// Where a launch of a keeping bundle keeps its unpacked payload (PKLCoreKeeping.cpp).
struct PKLKeepingPlan {
  PKLFolderPlace cache;
  std::string key;
  bool refresh = false;  // PKL_CACHE=refresh: the entry is made again
};

// How executeFile went.
struct PKLLaunchResult {
  enum class Kind { nothingToStart, notStarted, interrupted, ended };
  Kind kind = Kind::nothingToStart;
  int error = 0;         // errno value, for notStarted (0 when no call failed)
  std::string reason;    // why it was not started, for notStarted
  PKLTaskStatus status;  // for ended
};

class PKLCore : public PKLApplicationDelegate {
 public:
  // How every line of the launcher on the error stream begins.
  static constexpr const char* kProgramName = "pkl-launcher";

  void applicationWillFinishLaunching(PKLApplication& inApplication) override;
  void applicationDidFinishLaunching(PKLApplication& inApplication) override;
  // Lets go of the instance lock.
  void applicationWillTerminate(PKLApplication& inApplication) override;

  // True when another process of this user holds the instance lock of this bundle's
  // identifier; otherwise this process keeps the lock until it ends. False when the
  // bundle has no identifier.
  bool isAlreadyExecuting();

  // The payload worker: decodes and unpacks the payload archive into the working
  // folder, checking it against its recorded digest on the side, reporting 10, 40 and
  // 100 to the controller through the main thread, and always ends the modal loop.
  void extractDataTask(std::shared_ptr<PKLPayloadTask> inTask);
  // extractDataTask, with any exception it lets out taken as a failed unpacking.
  void runPayloadWorker(std::shared_ptr<PKLPayloadTask> inTask);

  // The program to start from the working folder: Info/Startup.xml's Exec ("$Data$"
  // replaced by the payload folder; a lower-case ".app" bundle replaced by its
  // executable) or else the first executable entry of the payload folder.
  // outParams (when given) is set to nothing on entry and to the one-element list
  // holding Param when Exec is not empty.
  std::optional<std::string> executableFileAtTemporaryFolder(
      const std::string& inTemporaryFolder, std::optional<std::vector<std::string>>* outParams);

  // Starts the program with argv = [path, params..., the launcher's own arguments],
  // PKL_BUNDLE_PATH set and the working folder's and instance locks, and waits for it
  // to end: the launcher always runs its program synchronously. A path that is not
  // absolute is never started (it would be looked up in the user's current folder):
  // notStarted.
  PKLLaunchResult executeFile(const std::optional<std::string>& inPath,
                              const std::optional<std::vector<std::string>>& inParams);

 private:
  std::optional<PKLFolderPlace> userTemporaryDirectory(std::string& outReason);
  // Why the user's trusted-keys policy refuses the main bundle, or nothing; outDetail
  // gives the first problem found, for the error stream.
  std::optional<std::string> trustRefusal(std::string& outDetail);
  // Ends the launch as the policy refuses a bundle: the alert, the line naming the
  // refusal and its detail, and the status.
  void refuse(PKLApplication& inApplication, const std::string& inRefusal,
              const std::string& inDetail);
  // What the bundle records for the container at inPath: from the list the policy
  // verified when there is one, else from the main bundle's Info.plist.
  PKLRecordedDigest recordedDigestOf(const PKLBundle& inBundle, const std::string& inPath) const;
  // The record a container is checked against while unpacked: the verified list's under
  // a policy, the bundle's own where a kept entry is made, otherwise none.
  PKLRecordedDigest checkedDigestOf(const PKLBundle& inBundle, const std::string& inPath,
                                    bool inKeeping) const;

  // Whether and where this launch keeps the payload: nothing for a bundle that does not
  // ask for it, under PKL_CACHE=off, or when the bundle records no digest for its payload
  // or no cache folder is usable (then with a line on the error stream).
  std::optional<PKLKeepingPlan> keepingPlan();
  // The warm launch: the program started from the kept entry, nothing unpacked; then the
  // cache swept. Ends the run.
  void runFromKeptEntry(PKLApplication& inApplication, std::unique_ptr<PKLKeptEntry> inEntry,
                        const PKLKeepingPlan& inPlan);
  // The cache swept after a run that used the entry of inPlan.
  void sweepCache(const PKLKeepingPlan& inPlan);
  // What a kept entry of this launch records of its bundle: identifier, name, the signer
  // the policy verified, the bundle's path.
  PKLKeptEntryFacts ownEntryFacts() const;
  // Waits for the completion of inEntry that the run started, if it did, and says so in
  // a line when its files could not be put on disk.
  static void finishEntryCompletion(PKLKeptEntry& inEntry);
  // The failure lines and alert of a run that did not end with its program.
  void reportLaunch(PKLApplication& inApplication, const PKLLaunchResult& inResult,
                    const std::optional<std::string>& inProgram);
  // The end of the run, with the status it earned.
  void terminateWith(PKLApplication& inApplication, const PKLLaunchResult& inResult);

  PKLApplication* _application = nullptr;
  std::unique_ptr<PKLInstanceLock> _instanceLock;
  int _workingFolderLock = -1;  // the descriptor the started program inherits
  std::optional<PKLDigestList> _verifiedDigests;
  std::optional<CEd25519PublicKey> _verifiedSigner;  // its signature verified under a policy
};

// Writes "pkl-launcher: <inText>" as one line on the error stream, or with the name
// PKLCoreReportAs gave.
void PKLCoreReport(const std::string& inText);
// The name that begins PKLCoreReport's lines from now on (a program other than the
// bundle's own launcher running the launch). Main thread, before the launch.
void PKLCoreReportAs(const std::string& inProgramName);

}  // namespace veltomark_pkl
