// pkl-open: opens a bundle given as data with the launch sequence installed on this
// machine and the installed window module. Of the bundle nothing is run or loaded but
// its payload program, after the checks; under a trusted-keys policy every file of the
// bundle (its launcher and window module included) is checked against its signed list.
// --add-to-menu and --remove-from-menu write and remove the bundle's menu entry as
// pklpack desktop add and remove do. Exit status: the launcher's (PKLLaunchFailures.h),
// 1 a menu entry not written or removed, 2 malformed command line, 66 no bundle.
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "PKLCore/Linux/Classes/PKLLaunchMain.h"
#include "PKLPlatform/Application/PKLInstallLocations.h"
#include "PKLPlatform/Bundle/PKLBundle.h"
#include "PKLPlatform/Menu/PKLMenuEntries.h"
#include "PKLPlatform/Menu/PKLMenuOpener.h"
#include "PKLStandard/Linux/io/CWriteAll.h"
#include "tools/pkl-open/PKLOpenCommandLine.h"
#include "tools/pkl-open/PKLOpenTarget.h"

using namespace veltomark_pkl;

namespace {

constexpr const char* kProgramName = "pkl-open";
constexpr int kStatusUsage = 2;
constexpr int kStatusNoBundle = 66;
constexpr int kStatusFailed = 1;

int Failed(const CFailure& inFailure) {
  WriteAll(STDERR_FILENO, std::string(kProgramName) + ": " + inFailure.Line() + "\n");
  return kStatusFailed;
}

// The entry pklpack desktop add would write, through this pkl-open when it runs installed.
int AddToMenu(const std::string& inBundle) {
  CResult<std::optional<std::string>> opener =
      PKLFindMenuOpener(PKLMenuOpenerSearch::besideProgram);
  if (!opener) return Failed(opener.failure());
  CResult<std::string> entry = PKLAddMenuEntry({inBundle, *opener, false});
  if (!entry) return Failed(entry.failure());
  WriteAll(STDOUT_FILENO, *entry + "\n");
  return 0;
}

int RemoveFromMenu(const std::string& inOperand) {
  CResult<PKLMenuRemoval> removal = PKLRemoveMenuEntry(inOperand);
  if (!removal) return Failed(removal.failure());
  std::string text = "removed " + removal->entryPath + "\n";
  for (const std::string& key : removal->inUse) text += "in use, kept: " + key + "\n";
  if (removal->keptPayloadsRemoved > 0)
    text += "kept payloads removed: " + std::to_string(removal->keptPayloadsRemoved) + "\n";
  WriteAll(STDOUT_FILENO, text);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  const PKLOpenCommand command = ParsePKLOpenCommandLine(arguments);
  switch (command.kind) {
    case PKLOpenCommand::Kind::help:
      WriteAll(STDOUT_FILENO, PKLOpenUsageText());
      return 0;
    case PKLOpenCommand::Kind::version:
      WriteAll(STDOUT_FILENO, PKLOpenVersionText());
      return 0;
    case PKLOpenCommand::Kind::malformed:
      WriteAll(STDERR_FILENO,
               std::string(kProgramName) + ": " + command.error + "\n" + PKLOpenUsageText());
      return kStatusUsage;
    case PKLOpenCommand::Kind::addToMenu:
      return AddToMenu(command.bundle);
    case PKLOpenCommand::Kind::removeFromMenu:
      return RemoveFromMenu(command.bundle);
    case PKLOpenCommand::Kind::open:
      break;
  }
  CResult<std::unique_ptr<PKLBundle>> target = PKLOpenTargetBundle(command.bundle);
  if (!target) {
    WriteAll(STDERR_FILENO, std::string(kProgramName) + ": " + target.failure().Line() + "\n");
    return kStatusNoBundle;
  }
  const std::unique_ptr<PKLBundle> bundle = std::move(*target);

  // The launch gets the command line a bundle's own launcher would: the program's
  // arguments after the name.
  std::vector<char*> launchArgv = {argv[0]};
  for (std::size_t i = command.firstArgument; i < arguments.size(); ++i)
    launchArgv.push_back(argv[i]);
  launchArgv.push_back(nullptr);
  return PKLLaunchMain(*bundle, static_cast<int>(launchArgv.size() - 1), launchArgv.data(),
                       kProgramName, PKLInstalledWindowModule, command.bundle);
}
