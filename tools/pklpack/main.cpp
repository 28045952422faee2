// pklpack: makes bundles the launcher opens, and looks inside them.
// Exit status: 0 done, 1 failed (one line on stderr), 2 malformed command line.
#include <iostream>
#include <string>
#include <vector>

#include "tools/pklpack/PKLPackCommandLine.h"
#include "tools/pklpack/PKLPackCommands.h"

using namespace veltomark_pkl;

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  PKLPackCommand command;
  std::string error;
  if (!ParsePKLPackCommandLine(arguments, command, error)) {
    std::cerr << "pklpack: " << error << '\n' << PKLPackUsageText();
    return 2;
  }
  bool done = true;
  switch (command.kind) {
    case PKLPackCommand::Kind::Help:
      std::cout << PKLPackUsageText();
      return 0;
    case PKLPackCommand::Kind::Create:
      done = PKLPackCreate(command.create, error);
      break;
    case PKLPackCommand::Kind::Info:
      done = PKLPackInfo(command.bundle, std::cout, error);
      break;
    case PKLPackCommand::Kind::List:
      done = PKLPackList(command.bundle, std::cout, error);
      break;
    case PKLPackCommand::Kind::Extract:
      done = PKLPackExtract(command.bundle, command.directory, error);
      break;
  }
  std::cout.flush();
  if (!done) {
    std::cerr << "pklpack: " << error << '\n';
    return 1;
  }
  return 0;
}
