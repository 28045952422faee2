/*
 * Turns the words after the program name into a PKLPackCommand in two steps. Parsing picks the
 * command by its first word: create goes through an option loop of its own, while info, list and
 * extract only have their arguments counted. It looks at no file and reports the first problem it
 * meets. The second step, run on a successfully parsed command, makes the paths absolute in place.
 * The usage text is a separate literal.
 */
#include "tools/pklpack/PKLPackCommandLine.h"

#include <filesystem>
#include <map>

namespace veltomark_pkl {

namespace {

// Reads options and the bundle in whatever order they come, then checks what must or must not be
// there once the loop has seen everything. Index 0 is the word "create", so the loop starts at 1.
bool ParseCreate(const std::vector<std::string>& inArguments, PKLPackCreateOptions& outOptions,
                 std::string& outError) {
  // Maps each option to the member it fills, so one piece of code below handles them all. A new
  // option with a value needs a row here and a mention in the usage text.
  const std::map<std::string, std::optional<std::string> PKLPackCreateOptions::*> valued = {
      {"--exec", &PKLPackCreateOptions::exec},       {"--param", &PKLPackCreateOptions::param},
      {"--startup", &PKLPackCreateOptions::startup}, {"--info", &PKLPackCreateOptions::info},
      {"--id", &PKLPackCreateOptions::identifier},   {"--name", &PKLPackCreateOptions::name},
      {"--strings", &PKLPackCreateOptions::strings},
  };
  // Held apart from outOptions because its data member is a plain string, which could not tell a
  // missing --data from an empty one.
  std::optional<std::string> data;
  std::vector<std::string> positional;
  bool optionsEnded = false;
  for (std::size_t i = 1; i < inArguments.size(); ++i) {
    const std::string& argument = inArguments[i];
    // A single dash does not make an option: "-" and "-x" count as positional, as does everything
    // after "--".
    if (optionsEnded || argument.size() < 2 || argument.compare(0, 2, "--") != 0) {
      positional.push_back(argument);
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    if (argument == "--force") {
      outOptions.force = true;
      continue;
    }
    std::string option = argument;
    std::optional<std::string> value;
    // Splits at the first equals sign only, so "--exec=a=b" gives the option "--exec" and the
    // value "a=b".
    if (std::size_t equals = argument.find('='); equals != std::string::npos) {
      option = argument.substr(0, equals);
      value = argument.substr(equals + 1);
    }
    std::optional<std::string>* slot = nullptr;
    if (option == "--data") {
      slot = &data;
    } else if (auto found = valued.find(option); found != valued.end()) {
      slot = &(outOptions.*(found->second));
    } else {
      outError = "unknown option " + option;
      return false;
    }
    if (!value) {
      if (i + 1 == inArguments.size()) {
        outError = option + " needs a value";
        return false;
      }
      // Takes the next argument whatever it looks like and steps over it: in "--param --force" the
      // value is "--force" and the flag stays unset.
      value = inArguments[++i];
    }
    // The slot is an optional, so even an empty earlier value, as from "--name=", counts as given.
    if (*slot) {
      outError = option + " given twice";
      return false;
    }
    *slot = *value;
  }
  if (positional.size() != 1) {
    outError = positional.empty() ? "create needs a BUNDLE" : "create takes one BUNDLE";
    return false;
  }
  if (!data) {
    outError = "create needs --data DIR";
    return false;
  }
  if (outOptions.startup && (outOptions.exec || outOptions.param)) {
    outError = "--startup cannot be combined with --exec or --param";
    return false;
  }
  outOptions.bundle = positional.front();
  outOptions.data = *data;
  // Only the two mandatory paths are tested for being empty.
  for (const std::string* path : {&outOptions.bundle, &outOptions.data}) {
    if (path->empty()) {
      outError = "empty path";
      return false;
    }
  }
  return true;
}

}  // namespace

bool ParsePKLPackCommandLine(const std::vector<std::string>& inArguments,
                             PKLPackCommand& outCommand, std::string& outError) {
  if (inArguments.empty()) {
    outError = "no command given";
    return false;
  }
  const std::string& command = inArguments.front();
  if (command == "-h" || command == "--help" || command == "help") {
    outCommand.kind = PKLPackCommand::Kind::Help;
    return true;
  }
  if (command == "create") {
    outCommand.kind = PKLPackCommand::Kind::Create;
    return ParseCreate(inArguments, outCommand.create, outError);
  }
  // The number counts the command word too: extract needs 3, itself, BUNDLE and DIR. These
  // commands have no options, so a word beginning with "--" is taken as a path.
  const std::map<std::string, std::pair<PKLPackCommand::Kind, std::size_t>> simple = {
      {"info", {PKLPackCommand::Kind::Info, 2}},
      {"list", {PKLPackCommand::Kind::List, 2}},
      {"extract", {PKLPackCommand::Kind::Extract, 3}},
  };
  auto found = simple.find(command);
  if (found == simple.end()) {
    outError = "unknown command " + command;
    return false;
  }
  const auto [kind, count] = found->second;
  if (inArguments.size() != count) {
    outError = command + (count == 2 ? " takes one BUNDLE" : " takes a BUNDLE and a DIR");
    return false;
  }
  for (std::size_t i = 1; i < count; ++i) {
    if (inArguments[i].empty()) {
      outError = "empty path";
      return false;
    }
  }
  outCommand.kind = kind;
  outCommand.bundle = inArguments[1];
  if (count == 3) outCommand.directory = inArguments[2];
  return true;
}

bool MakePKLPackPathsAbsolute(PKLPackCommand& ioCommand, std::string& outError) {
  std::error_code error;
  // Empty strings are members the current command does not use and must stay empty. After a first
  // error the rest are skipped, since a later success would clear the error and hide it.
  auto absolute = [&error](std::string& ioPath) {
    if (!ioPath.empty() && !error) ioPath = std::filesystem::absolute(ioPath, error).string();
  };
  PKLPackCreateOptions& create = ioCommand.create;
  for (std::string* path : {&create.bundle, &create.data, &ioCommand.bundle, &ioCommand.directory})
    absolute(*path);
  // The text options exec, param, identifier and name are left out, as they must reach the bundle
  // unchanged.
  for (std::optional<std::string>* path : {&create.startup, &create.info, &create.strings})
    if (*path) absolute(**path);
  if (error) {
    outError = "cannot resolve relative paths: " + error.message();
    return false;
  }
  return true;
}

const char* PKLPackUsageText() {
  return "usage: pklpack create BUNDLE --data DIR [--exec EXEC] [--param PARAM]\n"
         "                      [--startup FILE] [--info DIR] [--id IDENTIFIER]\n"
         "                      [--name NAME] [--strings DIR] [--force]\n"
         "       pklpack info BUNDLE          identifier, name, Exec and Param\n"
         "       pklpack list BUNDLE          the entries of both archives\n"
         "       pklpack extract BUNDLE DIR   both archives unpacked into DIR; nothing is run\n";
}

}  // namespace veltomark_pkl
