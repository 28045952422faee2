// pkl-open: opens a bundle given as data with the launch sequence installed on this
// machine and the installed window module. Of the bundle nothing is run or loaded but
// its payload program, after the checks; under a trusted-keys policy every file of the
// bundle (its launcher and window module included) is checked against its signed list.
// Exit status: the launcher's (PKLLaunchFailures.h), 2 malformed command line, 66 no
// bundle.
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "PKLCore/Linux/Classes/PKLLaunchMain.h"
#include "PKLPlatform/Application/PKLInstallLocations.h"
#include "PKLPlatform/Bundle/PKLBundle.h"
#include "PKLStandard/Linux/io/CWriteAll.h"
#include "tools/pkl-open/PKLOpenCommandLine.h"
#include "tools/pkl-open/PKLOpenTarget.h"

using namespace veltomark_pkl;

namespace {

constexpr const char* kProgramName = "pkl-open";
constexpr int kStatusUsage = 2;
constexpr int kStatusNoBundle = 66;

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
    case PKLOpenCommand::Kind::open:
      break;
  }
  std::string reason;
  const std::unique_ptr<PKLBundle> bundle = PKLOpenTargetBundle(command.bundle, reason);
  if (!bundle) {
    WriteAll(STDERR_FILENO, std::string(kProgramName) + ": " + reason + "\n");
    return kStatusNoBundle;
  }

  // The launch gets the command line a bundle's own launcher would: the program's
  // arguments after the name.
  std::vector<char*> launchArgv = {argv[0]};
  for (std::size_t i = command.firstArgument; i < arguments.size(); ++i)
    launchArgv.push_back(argv[i]);
  launchArgv.push_back(nullptr);
  return PKLLaunchMain(
      *bundle, static_cast<int>(launchArgv.size() - 1), launchArgv.data(), kProgramName,
      [](std::string& outProblem) { return PKLInstalledWindowModule(outProblem); });
}
