#include "tools/pkl-open/PKLOpenCommandLine.h"

namespace veltomark_pkl {

PKLOpenCommand ParsePKLOpenCommandLine(const std::vector<std::string>& inArguments) {
  PKLOpenCommand command;
  std::size_t at = 1;
  if (at < inArguments.size() && inArguments[at] == "--") {
    ++at;
  } else if (at < inArguments.size() && inArguments.size() == 2 &&
             (inArguments[at] == "--help" || inArguments[at] == "-h")) {
    command.kind = PKLOpenCommand::Kind::help;
    return command;
  } else if (at < inArguments.size() && inArguments.size() == 2 && inArguments[at] == "--version") {
    command.kind = PKLOpenCommand::Kind::version;
    return command;
  } else if (at < inArguments.size() &&
             (inArguments[at] == "--add-to-menu" || inArguments[at] == "--remove-from-menu")) {
    if (inArguments.size() != 3 || inArguments[2].empty()) {
      command.error = inArguments[at] + " takes one BUNDLE";
      return command;
    }
    command.kind = inArguments[at] == "--add-to-menu" ? PKLOpenCommand::Kind::addToMenu
                                                      : PKLOpenCommand::Kind::removeFromMenu;
    command.bundle = inArguments[2];
    return command;
  } else if (at < inArguments.size() && inArguments[at].size() > 1 && inArguments[at][0] == '-') {
    command.error =
        "unknown option " + inArguments[at] + " (a bundle named so: -- " + inArguments[at] + ")";
    return command;
  }
  if (at >= inArguments.size()) {
    command.error = "no bundle given";
    return command;
  }
  if (inArguments[at].empty()) {
    command.error = "empty bundle path";
    return command;
  }
  command.kind = PKLOpenCommand::Kind::open;
  command.bundle = inArguments[at];
  command.firstArgument = at + 1;
  return command;
}

std::string PKLOpenUsageText() {
  return "usage: pkl-open BUNDLE [ARG...]    opens the bundle (Name.app or one file); ARGs go\n"
         "                                   to its program after its Param\n"
         "       pkl-open -- BUNDLE [ARG...] the same, for a BUNDLE beginning with -\n"
         "       pkl-open --add-to-menu BUNDLE\n"
         "                                   puts the bundle into the applications menu\n"
         "       pkl-open --remove-from-menu BUNDLE|IDENTIFIER\n"
         "                                   takes its entry out of the menu again\n"
         "       pkl-open --help             this text\n"
         "       pkl-open --version          the version of pkl-open\n";
}

const std::vector<std::pair<int, const char*>>& PKLOpenStatuses() {
  static const std::vector<std::pair<int, const char*>> statuses = {
      {1, "--add-to-menu or --remove-from-menu failed (one line saying why)"},
      {2, "malformed command line (one line saying why, then the usage)"},
      {66,
       "BUNDLE is no bundle: nothing there, or a file that is neither a folder nor a "
       "one-file bundle"},
  };
  return statuses;
}

std::string PKLOpenVersionText() {
  return std::string("pkl-open ") + PKL_OPEN_VERSION + "\n";
}

}  // namespace veltomark_pkl
