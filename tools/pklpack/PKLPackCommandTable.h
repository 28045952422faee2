// pklpack's commands as one table: each row names a command, its operands and options
// and the function that runs it. The usage text, the checks of a command line's shape
// and the turning of relative paths into absolute ones all come from the table, so a
// new command is one row here plus the file of its handler. Parsing never exits; main
// decides the status. Main thread only.
#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "PKLStandard/Common/CResult.h"
#include "tools/pklpack/PKLPackFailure.h"

namespace veltomark_pkl {

// pklpack's option names, each written once: the table's rows offer them and the
// handlers look their values up by them.
struct PKLPackOptionName {
  static constexpr const char* kData = "--data";
  static constexpr const char* kExec = "--exec";
  static constexpr const char* kParam = "--param";
  static constexpr const char* kStartup = "--startup";
  static constexpr const char* kInfo = "--info";
  static constexpr const char* kId = "--id";
  static constexpr const char* kName = "--name";
  static constexpr const char* kStrings = "--strings";
  static constexpr const char* kSign = "--sign";
  static constexpr const char* kIcon = "--icon";
  static constexpr const char* kCategory = "--category";
  static constexpr const char* kMimeType = "--mime-type";
  static constexpr const char* kTerminal = "--terminal";
  static constexpr const char* kWmClass = "--wm-class";
  static constexpr const char* kComment = "--comment";
  static constexpr const char* kAppVersion = "--app-version";
  static constexpr const char* kProgressPause = "--progress-pause";
  static constexpr const char* kCompression = "--compression";
  static constexpr const char* kForce = "--force";
  static constexpr const char* kOneFile = "--one-file";
  static constexpr const char* kKeepUnpacked = "--keep-unpacked";
  static constexpr const char* kStrict = "--strict";
  static constexpr const char* kNoFailureAlert = "--no-failure-alert";
  static constexpr const char* kOfferMenuEntry = "--offer-menu-entry";
  static constexpr const char* kCopyExternalLinks = "--copy-external-links";
  static constexpr const char* kKey = "--key";
  static constexpr const char* kGone = "--gone";
  static constexpr const char* kUpdateUrl = "--update-url";
  static constexpr const char* kRelease = "--release";
  static constexpr const char* kExpires = "--expires";
  static constexpr const char* kPreviousKey = "--previous-key";
  static constexpr const char* kCheck = "--check";
};

// A command line that matched its row: the operands in the row's order and the options
// given. Every operand and every path option is an absolute path by the time a handler
// sees it.
struct PKLPackArguments {
  std::vector<std::string> operands;
  std::map<std::string, std::string> values;              // "--exec" -> its value
  std::map<std::string, std::vector<std::string>> lists;  // "--category" -> each value
  std::set<std::string> flags;                            // "--force"

  std::optional<std::string> value(const std::string& inOption) const;
  // The values of a repeatable option in the order given; empty when it was not given.
  std::vector<std::string> list(const std::string& inOption) const;
  bool flag(const std::string& inOption) const { return flags.count(inOption) != 0; }
};

// Runs a command: its output on outText; nothing when it is done, else what stopped it.
using PKLPackHandler = std::optional<PKLPackFailure> (*)(const PKLPackArguments& inArguments,
                                                         std::ostream& outText);

// A command whose exit status says more than done or failed: the status it chose (1 for a
// failure it has told on outText already), or the failure that stopped it.
using PKLPackStatusHandler = CResult<int> (*)(const PKLPackArguments& inArguments,
                                              std::ostream& outText);

struct PKLPackOption {
  enum class Kind { flag, text, path, list };  // list: a text option that may repeat
  const char* name;                            // "--data"
  const char* valueName;                       // "DIR" in the usage; nullptr for a flag
  Kind kind;
  bool required = false;
};

struct PKLPackCommandRow {
  const char* name;                  // "create", "desktop add" (two words), or "--help"
  std::vector<const char*> aliases;  // other names for the same command
  // "BUNDLE", "DIR": each one a path (unless pathOperands is false); the last may be a word
  // in brackets, "[IDENTIFIER]", which may be left out.
  std::vector<const char*> operands;
  std::vector<PKLPackOption> options;
  std::vector<std::pair<const char*, const char*>> exclusive;  // never given together
  const char* summary;                                         // one line for the usage text
  PKLPackHandler handler;
  bool pathOperands = true;                      // false: the handler takes the operands as given
  PKLPackStatusHandler statusHandler = nullptr;  // in place of handler when set
};

const std::vector<PKLPackCommandRow>& PKLPackCommandTable();

// The usage text made from the table, several lines ending in a newline.
std::string PKLPackUsageText();

// A command line that matched a row of the table.
struct PKLPackCommandLine {
  const PKLPackCommandRow* row = nullptr;
  PKLPackArguments arguments;
};

// Finds the row of the arguments after the program name and checks their shape
// against it; the failure (badInput, a line saying why) when the command line is
// malformed.
CResult<PKLPackCommandLine> ParsePKLPackCommandLine(const std::vector<std::string>& inArguments);

// Turns the operands and path options into absolute paths, taken from the current
// folder, since the library reads relative paths differently; the failure when the
// current folder cannot be known.
std::optional<CFailure> MakePKLPackPathsAbsolute(PKLPackCommandLine& ioLine);

}  // namespace veltomark_pkl
