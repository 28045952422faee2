// pklpack: makes bundles the launcher opens, and looks inside them. The commands are
// the rows of PKLPackCommandTable.
// Exit status: 0 done, 1 failed (one line on stderr; for verify, a bundle that is not
// whole), 2 malformed command line; update --check: 10 when an update is there.
#include <iostream>
#include <string>
#include <vector>

#include "tools/pklpack/PKLPackCommandTable.h"

using namespace veltomark_pkl;

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const PKLPackCommandRow* row = nullptr;
  PKLPackArguments parsed;
  std::string error;
  if (!ParsePKLPackCommandLine(arguments, row, parsed, error)) {
    std::cerr << "pklpack: " << error << '\n' << PKLPackUsageText();
    return 2;
  }
  int status = 0;
  bool done = MakePKLPackPathsAbsolute(*row, parsed, error);
  if (done && row->statusHandler) {
    status = row->statusHandler(parsed, std::cout, error);
    done = status != 1;
  } else if (done) {
    done = row->handler(parsed, std::cout, error);
  }
  std::cout.flush();
  if (!done) {
    // A verify that found problems has printed them already.
    if (!error.empty()) std::cerr << "pklpack: " << error << '\n';
    return 1;
  }
  return status;
}
