#include "tools/pklpack/PKLPackCommandTable.h"

#include <algorithm>
#include <filesystem>

#include "tools/pklpack/PKLPackCommands.h"

namespace veltomark_pkl {

namespace {

using Kind = PKLPackOption::Kind;

bool PrintUsage(const PKLPackArguments&, std::ostream& outText, std::string&) {
  outText << PKLPackUsageText();
  return true;
}

bool PrintVersion(const PKLPackArguments&, std::ostream& outText, std::string&) {
  outText << "pklpack " << PKLPACK_VERSION << '\n';
  return true;
}

// Where a command's summary starts in the usage text, and how wide a line may grow.
constexpr std::size_t kSummaryColumn = 36;
constexpr std::size_t kWidth = 80;

void AppendRow(const PKLPackCommandRow& inRow, bool inFirst, std::string& ioText) {
  const std::string prefix = inFirst ? "usage: " : "       ";
  std::vector<std::string> words;
  for (const char* operand : inRow.operands) words.emplace_back(operand);
  for (bool required : {true, false}) {
    for (const PKLPackOption& option : inRow.options) {
      if (option.required != required) continue;
      std::string word = option.name;
      if (option.valueName) word += std::string(" ") + option.valueName;
      words.push_back(required ? word : "[" + word + "]");
    }
  }
  std::string line = prefix + "pklpack " + inRow.name;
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
  if (!wrapped && line.size() + 2 <= kSummaryColumn) {
    line.resize(kSummaryColumn, ' ');
  } else {
    ioText += line + "\n";
    line = std::string(kSummaryColumn, ' ');
  }
  ioText += line + inRow.summary + "\n";
}

const PKLPackOption* FindOption(const PKLPackCommandRow& inRow, const std::string& inName) {
  for (const PKLPackOption& option : inRow.options)
    if (inName == option.name) return &option;
  return nullptr;
}

std::string Synopsis(const PKLPackCommandRow& inRow) {
  if (inRow.operands.empty()) return std::string(inRow.name) + " takes no operands";
  std::string text = std::string(inRow.name) + " takes";
  for (const char* operand : inRow.operands) text += std::string(" ") + operand;
  return text;
}

}  // namespace

std::optional<std::string> PKLPackArguments::value(const std::string& inOption) const {
  auto found = values.find(inOption);
  if (found == values.end()) return std::nullopt;
  return found->second;
}

const std::vector<PKLPackCommandRow>& PKLPackCommandTable() {
  static const std::vector<PKLPackCommandRow> table = {
      {"create",
       {},
       {"BUNDLE"},
       {{"--data", "DIR", Kind::path, true},
        {"--exec", "EXEC", Kind::text},
        {"--param", "PARAM", Kind::text},
        {"--startup", "FILE", Kind::path},
        {"--info", "DIR", Kind::path},
        {"--id", "IDENTIFIER", Kind::text},
        {"--name", "NAME", Kind::text},
        {"--strings", "DIR", Kind::path},
        {"--sign", "KEYFILE", Kind::path},
        {"--force", nullptr, Kind::flag}},
       {{"--startup", "--exec"}, {"--startup", "--param"}},
       "a bundle of the folder DIR",
       PKLPackCreate},
      {"info", {}, {"BUNDLE"}, {}, {}, "identifier, name, Exec, Param and signer", PKLPackInfo},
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
       {{"--key", "PUBFILE", Kind::path}},
       {},
       "every file against its digest, and the signature",
       PKLPackVerify},
      {"keygen",
       {},
       {"KEYFILE"},
       {},
       {},
       "a signing key pair: KEYFILE, KEYFILE.pub",
       PKLPackKeygen},
      {"--help", {"-h", "help"}, {}, {}, {}, "this text", PrintUsage},
      {"--version", {}, {}, {}, {}, "the version of pklpack", PrintVersion},
  };
  return table;
}

std::string PKLPackUsageText() {
  std::string text;
  for (const PKLPackCommandRow& row : PKLPackCommandTable()) AppendRow(row, text.empty(), text);
  return text;
}

bool ParsePKLPackCommandLine(const std::vector<std::string>& inArguments,
                             const PKLPackCommandRow*& outRow, PKLPackArguments& outArguments,
                             std::string& outError) {
  if (inArguments.empty()) {
    outError = "no command given";
    return false;
  }
  const std::string& command = inArguments.front();
  const auto& table = PKLPackCommandTable();
  auto row = std::find_if(table.begin(), table.end(), [&](const PKLPackCommandRow& inRow) {
    return command == inRow.name ||
           std::find(inRow.aliases.begin(), inRow.aliases.end(), command) != inRow.aliases.end();
  });
  if (row == table.end()) {
    outError = "unknown command " + command;
    return false;
  }
  outRow = &*row;
  outArguments = {};

  bool optionsEnded = false;
  for (std::size_t i = 1; i < inArguments.size(); ++i) {
    const std::string& argument = inArguments[i];
    if (optionsEnded || argument.size() < 2 || argument.compare(0, 2, "--") != 0) {
      outArguments.operands.push_back(argument);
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
    if (!option) {
      outError = "unknown option " + name;
      return false;
    }
    if (outArguments.flag(name) || outArguments.value(name)) {
      outError = name + " given twice";
      return false;
    }
    if (option->kind == Kind::flag) {
      if (value) {
        outError = name + " takes no value";
        return false;
      }
      outArguments.flags.insert(name);
      continue;
    }
    if (!value) {
      if (i + 1 == inArguments.size()) {
        outError = name + " needs a value";
        return false;
      }
      value = inArguments[++i];
    }
    if (option->kind == Kind::path && value->empty()) {
      outError = "empty path for " + name;
      return false;
    }
    outArguments.values[name] = *value;
  }

  if (outArguments.operands.size() != row->operands.size()) {
    outError = Synopsis(*row);
    return false;
  }
  for (const std::string& operand : outArguments.operands) {
    if (operand.empty()) {
      outError = "empty path";
      return false;
    }
  }
  for (const PKLPackOption& option : row->options) {
    if (option.required && !outArguments.value(option.name)) {
      outError = std::string(row->name) + " needs " + option.name + " " + option.valueName;
      return false;
    }
  }
  for (const auto& [first, second] : row->exclusive) {
    if (outArguments.value(first) && outArguments.value(second)) {
      outError = std::string(first) + " cannot be combined with " + second;
      return false;
    }
  }
  return true;
}

bool MakePKLPackPathsAbsolute(const PKLPackCommandRow& inRow, PKLPackArguments& ioArguments,
                              std::string& outError) {
  std::error_code error;
  auto absolute = [&error](std::string& ioPath) {
    if (!error) ioPath = std::filesystem::absolute(ioPath, error).string();
  };
  for (std::string& operand : ioArguments.operands) absolute(operand);
  for (const PKLPackOption& option : inRow.options) {
    auto found = ioArguments.values.find(option.name);
    if (option.kind == Kind::path && found != ioArguments.values.end()) absolute(found->second);
  }
  if (error) {
    outError = "cannot resolve relative paths: " + error.message();
    return false;
  }
  return true;
}

}  // namespace veltomark_pkl
