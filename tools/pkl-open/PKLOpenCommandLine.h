// pkl-open's command line: `pkl-open BUNDLE [ARG...]`, `pkl-open -- BUNDLE [ARG...]` for a
// bundle whose name begins with "-", `--add-to-menu BUNDLE`, `--remove-from-menu
// BUNDLE|IDENTIFIER`, `--help` and `--version`. Only the first argument
// (or the one after "--") is pkl-open's; every later one goes to the bundle's program.
// The usage and the statuses are stated here once, for --help and the manual page.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace veltomark_pkl {

struct PKLOpenCommand {
  enum class Kind { open, addToMenu, removeFromMenu, help, version, malformed };
  Kind kind = Kind::malformed;
  std::string bundle;             // for open and the menu: the operand as given
  std::size_t firstArgument = 0;  // for open: argv's index of the program's first argument
  std::string error;              // for malformed: why, one line
};

// inArguments: the whole argv, the program's name first.
PKLOpenCommand ParsePKLOpenCommandLine(const std::vector<std::string>& inArguments);

// The usage text, several lines ending in a newline.
std::string PKLOpenUsageText();

// pkl-open's own exit statuses beside the launcher's, each with what it means.
const std::vector<std::pair<int, const char*>>& PKLOpenStatuses();

// "pkl-open <version>".
std::string PKLOpenVersionText();

}  // namespace veltomark_pkl
