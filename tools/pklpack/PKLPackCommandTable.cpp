#include "tools/pklpack/PKLPackCommandTable.h"

#include <algorithm>
#include <filesystem>

#include "tools/pklpack/PKLPackCommands.h"

namespace veltomark_pkl {

namespace {

using Kind = PKLPackOption::Kind;
using Option = PKLPackOptionName;

std::optional<PKLPackFailure> PrintUsage(const PKLPackArguments&, std::ostream& outText) {
  outText << PKLPackUsageText();
  return std::nullopt;
}

std::optional<PKLPackFailure> PrintVersion(const PKLPackArguments&, std::ostream& outText) {
  outText << "pklpack " << PKLPACK_VERSION << '\n';
  return std::nullopt;
}

// Where a command's summary starts in the usage text, and how wide a line may grow.
constexpr std::size_t kSummaryColumn = 36;
constexpr std::size_t kWidth = 80;

// Writes the synopsis word by word, wrapping it at kWidth, then places the summary. An option and
// its value form one word, so a wrap never parts "--data" from "DIR".
void AppendRow(const PKLPackCommandRow& inRow, bool inFirst, std::string& ioText) {
  const std::string prefix = inFirst ? "usage: " : "       ";
  std::vector<std::string> words;
  for (const char* operand : inRow.operands) words.emplace_back(operand);
  // Two passes put required options before optional ones, whatever their order in the row.
  for (bool required : {true, false}) {
    for (const PKLPackOption& option : inRow.options) {
      if (option.required != required) continue;
      std::string word = option.name;
      if (option.valueName) word += std::string(" ") + option.valueName;
      word = required ? word : "[" + word + "]";
      // Added after the bracket, giving "[--category NAME]...".
      if (option.kind == Kind::list) word += "...";
      words.push_back(word);
    }
  }
  std::string line = prefix + "pklpack " + inRow.name;
  // Continuation lines start under the first operand: "usage: pklpack create" is 21 characters, so
  // the indent is 22.
  const std::string indent(line.size() + 1, ' ');
  bool wrapped = false;
  for (const std::string& word : words) {
    if (line.size() + 1 + word.size() > kWidth) {
      ioText += line + "\n";
      line = indent + word;
      wrapped = true;
    } else {
      line += " " + word;
    }
  }
  // The summary shares the line only if at least two spaces remain before it. "extract BUNDLE DIR"
  // ends at 33 and fits; "desktop remove BUNDLE|IDENTIFIER" ends at 47, so its summary goes on the
  // next line.
  if (!wrapped && line.size() + 2 <= kSummaryColumn) {
    line.resize(kSummaryColumn, ' ');
  } else {
    ioText += line + "\n";
    line = std::string(kSummaryColumn, ' ');
  }
  ioText += line + inRow.summary + "\n";
}

// The result points into the row and is null for an option the command does not know.
const PKLPackOption* FindOption(const PKLPackCommandRow& inRow, const std::string& inName) {
  for (const PKLPackOption& option : inRow.options)
    if (inName == option.name) return &option;
  return nullptr;
}

// The bracket in the usage word is itself the mark that parsing goes by, so removing it from the
// table makes the operand mandatory.
bool IsOptional(const char* inOperand) {
  return inOperand[0] == '[';
}

// Serves as the error for a wrong operand count, such as "extract takes BUNDLE DIR".
std::string Synopsis(const PKLPackCommandRow& inRow) {
  if (inRow.operands.empty()) return std::string(inRow.name) + " takes no operands";
  std::string text = std::string(inRow.name) + " takes";
  for (const char* operand : inRow.operands) text += std::string(" ") + operand;
  return text;
}

}  // namespace

// No value means the option was not given, while an empty string means it was given empty. Flags
// and repeatable options are stored elsewhere and are not found here.
std::optional<std::string> PKLPackArguments::value(const std::string& inOption) const {
  auto found = values.find(inOption);
  if (found == values.end()) return std::nullopt;
  return found->second;
}

std::vector<std::string> PKLPackArguments::list(const std::string& inOption) const {
  auto found = lists.find(inOption);
  return found == lists.end() ? std::vector<std::string>{} : found->second;
}

namespace {

// How many of the arguments the row's name takes: 1, or 2 for "desktop add"; 0 when
// they do not begin with it.
std::size_t MatchedWords(const PKLPackCommandRow& inRow,
                         const std::vector<std::string>& inArguments) {
  // Reads inArguments[0] unchecked, so the caller must have ruled out an empty list. Aliases are
  // looked at only for one-word names.
  const std::string name = inRow.name;
  const std::string::size_type space = name.find(' ');
  if (space == std::string::npos) {
    if (inArguments[0] == name) return 1;
    return std::find(inRow.aliases.begin(), inRow.aliases.end(), inArguments[0]) !=
                   inRow.aliases.end()
               ? 1
               : 0;
  }
  // Both words must match, so "desktop" alone matches nothing and ends as an unknown command.
  return inArguments.size() >= 2 && inArguments[0] == name.substr(0, space) &&
                 inArguments[1] == name.substr(space + 1)
             ? 2
             : 0;
}

}  // namespace

const std::vector<PKLPackCommandRow>& PKLPackCommandTable() {
  static const std::vector<PKLPackCommandRow> table = {
      {"create",
       {},
       {"BUNDLE"},
       {{Option::kData, "DIR", Kind::path, true},
        {Option::kExec, "EXEC", Kind::text},
        {Option::kParam, "PARAM", Kind::text},
        {Option::kStartup, "FILE", Kind::path},
        {Option::kInfo, "DIR", Kind::path},
        {Option::kId, "IDENTIFIER", Kind::text},
        {Option::kName, "NAME", Kind::text},
        {Option::kStrings, "DIR", Kind::path},
        {Option::kSign, "KEYFILE", Kind::path},
        {Option::kIcon, "FILE", Kind::path},
        {Option::kCategory, "NAME", Kind::list},
        {Option::kMimeType, "TYPE", Kind::list},
        {Option::kTerminal, nullptr, Kind::flag},
        {Option::kWmClass, "CLASS", Kind::text},
        {Option::kComment, "TEXT", Kind::text},
        {Option::kAppVersion, "TEXT", Kind::text},
        {Option::kProgressPause, "SECONDS", Kind::text},
        {Option::kCompression, "gzip|zstd[:LEVEL]", Kind::text},
        {Option::kForce, nullptr, Kind::flag},
        {Option::kOneFile, nullptr, Kind::flag},
        {Option::kKeepUnpacked, nullptr, Kind::flag},
        {Option::kStrict, nullptr, Kind::flag},
        {Option::kNoFailureAlert, nullptr, Kind::flag},
        {Option::kOfferMenuEntry, nullptr, Kind::flag},
        {Option::kCopyExternalLinks, nullptr, Kind::flag},
        {Option::kUpdateUrl, "URL", Kind::text},
        {Option::kRelease, "NUMBER", Kind::text}},
       {{Option::kStartup, Option::kExec}, {Option::kStartup, Option::kParam}},
       "a bundle of DIR (one file: --one-file)",
       PKLPackCreate},
      {"convert",
       {},
       {"SOURCE", "DEST"},
       {},
       {},
       "a folder bundle as one file, or back",
       PKLPackConvert},
      {"info", {}, {"BUNDLE"}, {}, {}, "the bundle's keys, Exec and Param", PKLPackInfo},
      {"list", {}, {"BUNDLE"}, {}, {}, "the entries of both archives", PKLPackList},
      {"extract",
       {},
       {"BUNDLE", "DIR"},
       {},
       {},
       "both archives unpacked into DIR; nothing is run",
       PKLPackExtract},
      {"verify",
       {},
       {"BUNDLE"},
       {{Option::kKey, "PUBFILE", Kind::path}},
       {},
       "every file against its digest, and the signature",
       nullptr,
       true,
       PKLPackVerify},
      {"keygen",
       {},
       {"KEYFILE"},
       {},
       {},
       "a signing key pair: KEYFILE, KEYFILE.pub",
       PKLPackKeygen},
      {"fingerprint",
       {},
       {"KEYFILE|BUNDLE"},
       {},
       {},
       "a key's fingerprint, or the bundle's signer's",
       PKLPackFingerprint},
      {"publish",
       {},
       {"BUNDLE", "DIR"},
       {{Option::kSign, "KEYFILE", Kind::path, true},
        {Option::kExpires, "DAYS", Kind::text},
        {Option::kPreviousKey, "KEYFILE", Kind::path}},
       {},
       "the release, its block index and the signed feed, into DIR",
       PKLPackPublish},
      {"update",
       {},
       {"BUNDLE"},
       {{Option::kCheck, nullptr, Kind::flag}},
       {},
       "the newest release in the bundle's place (--check: 0 up to date, 10 available)",
       nullptr,
       true,
       PKLPackUpdate},
      {"desktop add",
       {},
       {"BUNDLE"},
       {{Option::kForce, nullptr, Kind::flag}},
       {},
       "a menu entry and icons for the bundle",
       PKLPackDesktopAdd},
      {"desktop remove",
       {},
       {"BUNDLE|IDENTIFIER"},
       {},
       {},
       "removes what desktop add wrote",
       PKLPackDesktopRemove,
       false},
      {"desktop list", {}, {}, {}, {}, "the menu entries of bundles", PKLPackDesktopList},
      {"cache list", {}, {}, {}, {}, "the kept unpacked payloads of this user", PKLPackCacheList},
      {"cache clear",
       {},
       {"[IDENTIFIER]"},
       {{Option::kGone, nullptr, Kind::flag}},
       {},
       "removes them (or IDENTIFIER's), except those in use",
       PKLPackCacheClear,
       false},
      {"--help", {"-h", "help"}, {}, {}, {}, "this text", PrintUsage},
      {"--version", {}, {}, {}, {}, "the version of pklpack", PrintVersion},
  };
  return table;
}

std::string PKLPackUsageText() {
  std::string text;
  // The text is still empty for the first row only, which gives that row the "usage: " prefix.
  for (const PKLPackCommandRow& row : PKLPackCommandTable()) AppendRow(row, text.empty(), text);
  return text;
}

CResult<PKLPackCommandLine> ParsePKLPackCommandLine(const std::vector<std::string>& inArguments) {
  if (inArguments.empty()) return PKLPackBadInput("no command given");
  const std::string& command = inArguments.front();
  const auto& table = PKLPackCommandTable();
  std::size_t words = 0;
  auto row = std::find_if(table.begin(), table.end(), [&](const PKLPackCommandRow& inRow) {
    words = MatchedWords(inRow, inArguments);
    return words != 0;
  });
  if (row == table.end())
    return PKLPackBadInput("unknown command " + command +
                           (inArguments.size() >= 2 ? " " + inArguments[1] : ""));
  PKLPackCommandLine line;
  line.row = &*row;
  PKLPackArguments& arguments = line.arguments;

  bool optionsEnded = false;
  for (std::size_t i = words; i < inArguments.size(); ++i) {
    const std::string& argument = inArguments[i];
    if (optionsEnded || argument.size() < 2 || argument.compare(0, 2, "--") != 0) {
      arguments.operands.push_back(argument);
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    std::string name = argument;
    std::optional<std::string> value;
    if (std::size_t equals = argument.find('='); equals != std::string::npos) {
      name = argument.substr(0, equals);
      value = argument.substr(equals + 1);
    }
    const PKLPackOption* option = FindOption(*row, name);
    if (!option) return PKLPackBadInput("unknown option " + name);
    if (option->kind != Kind::list && (arguments.flag(name) || arguments.value(name)))
      return PKLPackBadInput(name + " given twice");
    if (option->kind == Kind::flag) {
      if (value) return PKLPackBadInput(name + " takes no value");
      arguments.flags.insert(name);
      continue;
    }
    if (!value) {
      if (i + 1 == inArguments.size()) return PKLPackBadInput(name + " needs a value");
      value = inArguments[++i];
    }
    if (option->kind == Kind::path && value->empty())
      return PKLPackBadInput("empty path for " + name);
    if (option->kind == Kind::list)
      arguments.lists[name].push_back(*value);
    else
      arguments.values[name] = *value;
  }

  const std::size_t required = static_cast<std::size_t>(
      std::count_if(row->operands.begin(), row->operands.end(),
                    [](const char* inOperand) { return !IsOptional(inOperand); }));
  if (arguments.operands.size() < required || arguments.operands.size() > row->operands.size())
    return PKLPackBadInput(Synopsis(*row));
  for (const std::string& operand : arguments.operands)
    if (operand.empty()) return PKLPackBadInput("empty path");
  for (const PKLPackOption& option : row->options)
    if (option.required && !arguments.value(option.name))
      return PKLPackBadInput(std::string(row->name) + " needs " + option.name + " " +
                             option.valueName);
  for (const auto& [first, second] : row->exclusive)
    if (arguments.value(first) && arguments.value(second))
      return PKLPackBadInput(std::string(first) + " cannot be combined with " + second);
  return line;
}

std::optional<CFailure> MakePKLPackPathsAbsolute(PKLPackCommandLine& ioLine) {
  std::error_code error;
  auto absolute = [&error](std::string& ioPath) {
    if (!error) ioPath = std::filesystem::absolute(ioPath, error).string();
  };
  PKLPackArguments& arguments = ioLine.arguments;
  if (ioLine.row->pathOperands)
    for (std::string& operand : arguments.operands) absolute(operand);
  for (const PKLPackOption& option : ioLine.row->options) {
    auto found = arguments.values.find(option.name);
    if (option.kind == Kind::path && found != arguments.values.end()) absolute(found->second);
  }
  if (error) return CFailure(CFailureKind::system, error.value(), "cannot resolve relative paths");
  return std::nullopt;
}

}  // namespace veltomark_pkl
