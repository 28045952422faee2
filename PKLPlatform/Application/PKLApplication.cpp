#include "PKLPlatform/Application/PKLApplication.h"

#include <signal.h>
#include <unistd.h>

#include "PKLPlatform/Application/PKLWindowSystemLoader.h"
#include "PKLPlatform/Bundle/PKLBundle.h"
#include "PKLPlatform/Bundle/PKLBundleDigests.h"
#include "PKLPlatform/Trust/PKLLaunchTrust.h"
#include "PKLPlatform/Windows/PKLWindowModuleFile.h"
#include "PKLStandard/Common/CShownText.h"
#include "PKLStandard/Linux/io/CWriteAll.h"

namespace veltomark_pkl {

PKLApplication::PKLApplication(std::vector<std::string> inArguments,
                               PKLWindowSystem& inWindowSystem, PKLSignalRelay& inSignalRelay)
    : m_Arguments(std::move(inArguments)),
      m_WindowSystem(inWindowSystem),
      m_SignalRelay(inSignalRelay) {}

int PKLApplication::run(PKLApplicationDelegate& inDelegate) {
  inDelegate.applicationWillFinishLaunching(*this);
  if (!m_Terminating) inDelegate.applicationDidFinishLaunching(*this);
  inDelegate.applicationWillTerminate(*this);
  return m_Status;
}

void PKLApplication::terminate(int inStatus) {
  if (m_Terminating) return;
  m_Terminating = true;
  m_Status = inStatus;
}

void PKLApplication::terminateBySignal(int inSignal) {
  if (m_Terminating) return;
  m_Terminating = true;
  m_Signal = inSignal;
  m_Status = 128 + inSignal;
}

namespace {

// Ends the process by inSignal with its default action, so that the parent sees
// what it would have seen of the program. Returns only for a signal whose default
// action does not end a process.
void EndBySignal(int inSignal) {
  signal(inSignal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, inSignal);
  raise(inSignal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// The windows belong to the bundle: its identifier, its name in the user's language
// (the folder's without the extension when the bundle gives none) and its icon, when
// it has one in its resources.
PKLWindowOwner WindowOwner(const PKLBundle& inBundle) {
  PKLWindowOwner owner;
  owner.identifier = inBundle.bundleIdentifier().value_or("");
  // Shown in titles: escaped as every text the bundle records is (CShownText.h).
  owner.name = CShownText(inBundle.localizedBundleName(), true);
  owner.iconPath = inBundle.iconPath().value_or("");
  return owner;
}

// The main bundle's window module as the policy allows it: as today without one; under
// one, nothing for a bundle it refuses, else only a copy with the verified bytes (a copy
// that differs makes the policy refuse the bundle as altered).
CResult<std::string> TrustedWindowModule(const PKLBundle& inBundle) {
  PKLLaunchTrust& trust = PKLLaunchedBundleTrust(inBundle);
  if (!trust.checksFiles()) return PKLLoadableWindowModule(inBundle, nullptr);
  if (trust.refusal)
    return CFailure(CFailureKind::untrusted, 0, "",
                    "the window module of a bundle the trusted-keys policy refuses is not loaded");
  const std::string name = PKLBundleLayout("").windowModule();
  const std::optional<CSha256Digest> required =
      PKLRecordedFileDigest(trust.verification.digests.value_or(PKLDigestList()), name);
  CResult<std::string> module = PKLLoadableWindowModule(inBundle, &required);
  if (!module && module.failure().kind == CFailureKind::untrusted) {
    trust.refusal = "altered";
    trust.verification.problems.push_back(name + ": altered");
  }
  return module;
}

}  // namespace

int PKLApplicationMain(int inArgc, char** inArgv, PKLApplicationDelegate& inDelegate,
                       const PKLBundle& inBundle, const std::string& inProgramName,
                       const PKLWindowModuleSource& inModule) {
  // Children are waited for one by one; an inherited "ignore" would reap them early.
  signal(SIGCHLD, SIG_DFL);
  int status = 0;
  int endSignal = 0;
  {
    // Taken before the window module sees the command line: the started program gets
    // the arguments unchanged, whatever options the toolkit takes for itself.
    std::vector<std::string> arguments;
    for (int i = 1; i < inArgc; ++i) arguments.emplace_back(inArgv[i]);
    PKLSignalRelay relay;
    // The window module is loaded when the first window or alert is made: a launch that
    // shows none (a warm start) never maps the toolkit. Under a trusted-keys policy it is
    // loaded (its copy checked against the verified list) before the launch begins, so
    // that the policy's verdict is whole before anything is unpacked.
    const PKLWindowModuleSource bundleModule = [&inBundle] {
      return TrustedWindowModule(inBundle);
    };
    const PKLWindowModuleSource& module = inModule ? inModule : bundleModule;
    auto notify = [&inProgramName](const std::string& inNotice) {
      WriteAll(STDERR_FILENO, inProgramName + ": " + inNotice + "\n");
    };
    std::unique_ptr<PKLWindowSystem> windowSystem;
    if (PKLLaunchedBundleTrust(inBundle).checksFiles()) {
      std::string notice;
      windowSystem =
          PKLLoadWindowSystemModule(module, WindowOwner(inBundle), &inArgc, &inArgv, notice);
      if (!notice.empty()) notify(notice);
    } else {
      windowSystem = PKLWindowSystemOnDemand(
          module, [&inBundle] { return WindowOwner(inBundle); }, &inArgc, &inArgv, notify);
    }
    PKLApplication application(std::move(arguments), *windowSystem, relay);
    status = application.run(inDelegate);
    endSignal = application.terminationSignal();
  }
  if (endSignal != 0) EndBySignal(endSignal);
  return status;
}

}  // namespace veltomark_pkl
