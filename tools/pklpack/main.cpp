// pklpack: makes bundles the launcher opens, and looks inside them.
// Exit status: 0 done, 1 failed (one line on stderr), 2 malformed command line.
#include <iostream>
#include <string>
#include <vector>

#include "tools/pklpack/PKLPackCommandLine.h"
#include "tools/pklpack/PKLPackCommands.h"

using namespace veltomark_pkl;

namespace {

bool RunCommand(PKLPackCommand& ioCommand, std::string& outError) {
  if (!MakePKLPackPathsAbsolute(ioCommand, outError)) return false;
  switch (ioCommand.kind) {
    case PKLPackCommand::Kind::Help:
      std::cout << PKLPackUsageText();
      return true;
    case PKLPackCommand::Kind::Create:
      return PKLPackCreate(ioCommand.create, outError);
    case PKLPackCommand::Kind::Info:
      return PKLPackInfo(ioCommand.bundle, std::cout, outError);
    case PKLPackCommand::Kind::List:
      return PKLPackList(ioCommand.bundle, std::cout, outError);
    case PKLPackCommand::Kind::Extract:
      return PKLPackExtract(ioCommand.bundle, ioCommand.directory, outError);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  PKLPackCommand command;
  std::string error;
  if (!ParsePKLPackCommandLine(arguments, command, error)) {
    std::cerr << "pklpack: " << error << '\n' << PKLPackUsageText();
    return 2;
  }
  bool done = RunCommand(command, error);
  std::cout.flush();
  if (!done) {
    std::cerr << "pklpack: " << error << '\n';
    return 1;
  }
  return 0;
}
