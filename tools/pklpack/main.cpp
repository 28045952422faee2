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
  CResult<PKLPackCommandLine> line = ParsePKLPackCommandLine(arguments);
  if (!line) {
    std::cerr << "pklpack: " << PKLPackFailureLine(line.failure()) << '\n' << PKLPackUsageText();
    return 2;
  }
  int status = 0;
  std::optional<PKLPackFailure> failure;
  if (std::optional<CFailure> unresolved = MakePKLPackPathsAbsolute(*line)) {
    failure = *unresolved;
  } else if (line->row->statusHandler) {
    CResult<int> chosen = line->row->statusHandler(line->arguments, std::cout);
    if (chosen)
      status = *chosen;
    else
      failure = chosen.failure();
  } else {
    failure = line->row->handler(line->arguments, std::cout);
  }
  std::cout.flush();
  if (failure) {
    std::cerr << "pklpack: " << PKLPackFailureLine(*failure) << '\n';
    return 1;
  }
  return status;
}
