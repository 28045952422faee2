// The command line of pklpack: what the user asked for, checked for shape only
// (files are looked at later). Parsing never exits; main decides the status.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace veltomark_pkl {

struct PKLPackCreateOptions {
  std::string bundle;
  std::string data;
  std::optional<std::string> exec;
  std::optional<std::string> param;
  std::optional<std::string> startup;
  std::optional<std::string> info;
  std::optional<std::string> identifier;
  std::optional<std::string> name;
  std::optional<std::string> strings;
  bool force = false;
};

struct PKLPackCommand {
  enum class Kind { Help, Create, Info, List, Extract };
  Kind kind = Kind::Help;
  PKLPackCreateOptions create;  // Create
  std::string bundle;           // Info, List, Extract
  std::string directory;        // Extract
};

// Fills outCommand from the arguments after the program name. False, with a one-line
// reason in outError, when the command line is malformed.
bool ParsePKLPackCommandLine(const std::vector<std::string>& inArguments,
                             PKLPackCommand& outCommand, std::string& outError);

// Turns every path of the command into an absolute one, taken from the current
// folder, since the library reads relative paths differently. False, with a
// message, when the current folder cannot be known.
bool MakePKLPackPathsAbsolute(PKLPackCommand& ioCommand, std::string& outError);

// The usage text, several lines ending in a newline.
const char* PKLPackUsageText();

}  // namespace veltomark_pkl
