#include "tools/docs/PKLBashCompletion.h"

#include <vector>

#include "tools/pklpack/PKLPackCommandTable.h"

namespace veltomark_pkl {

namespace {

std::string Joined(const std::vector<std::string>& inWords) {
  std::string text;
  for (const std::string& word : inWords) text += (text.empty() ? "" : " ") + word;
  return text;
}

}  // namespace

std::string PKLPackBashCompletion() {
  const auto& table = PKLPackCommandTable();
  std::vector<std::string> firstWords;
  std::vector<std::pair<std::string, std::vector<std::string>>> groups;
  for (const PKLPackCommandRow& row : table) {
    const std::string name = row.name;
    const std::string::size_type space = name.find(' ');
    const std::string first = name.substr(0, space);
    bool known = false;
    for (const std::string& word : firstWords) known = known || word == first;
    if (!known) firstWords.push_back(first);
    for (const char* alias : row.aliases) firstWords.emplace_back(alias);
    if (space == std::string::npos) continue;
    auto group = groups.begin();
    while (group != groups.end() && group->first != first) ++group;
    if (group == groups.end()) group = groups.insert(groups.end(), {first, {}});
    group->second.push_back(name.substr(space + 1));
  }

  std::string script =
      "# bash completion for pklpack, made from its command table; do not edit.\n"
      "_pklpack() {\n"
      "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}\n"
      "  local command=${COMP_WORDS[1]} first=2\n"
      "  COMPREPLY=()\n"
      "  if ((COMP_CWORD == 1)); then\n"
      "    COMPREPLY=($(compgen -W \"" +
      Joined(firstWords) +
      "\" -- \"$cur\"))\n"
      "    return\n"
      "  fi\n"
      "  case $command in\n";
  for (const auto& [group, words] : groups) {
    script += "  " + group +
              ")\n"
              "    if ((COMP_CWORD == 2)); then\n"
              "      COMPREPLY=($(compgen -W \"" +
              Joined(words) +
              "\" -- \"$cur\"))\n"
              "      return\n"
              "    fi\n"
              "    command=\"$command ${COMP_WORDS[2]}\" first=3\n"
              "    ;;\n";
  }
  script +=
      "  esac\n"
      "  local options= files= folders= texts= operands=\n"
      "  case $command in\n";
  for (const PKLPackCommandRow& row : table) {
    std::vector<std::string> options, files, folders, texts;
    for (const PKLPackOption& option : row.options) {
      options.emplace_back(option.name);
      if (option.kind == PKLPackOption::Kind::path)
        (std::string(option.valueName) == "DIR" ? folders : files).emplace_back(option.name);
      else if (option.kind != PKLPackOption::Kind::flag)
        texts.emplace_back(option.name);
    }
    bool fileOperands = false;
    for (const char* operand : row.operands)
      fileOperands = fileOperands || row.pathOperands || std::string(operand).find("BUNDLE") == 0;
    script += "  \"" + std::string(row.name) + "\")\n    options=\"" + Joined(options) +
              "\" files=\"" + Joined(files) + "\" folders=\"" + Joined(folders) + "\" texts=\"" +
              Joined(texts) + "\" operands=" + (fileOperands ? "files" : "none") + "\n    ;;\n";
  }
  script +=
      "  *) return ;;\n"
      "  esac\n"
      "  if [[ \" $files \" == *\" $prev \"* ]]; then\n"
      "    compopt -o filenames 2>/dev/null\n"
      "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
      "  elif [[ \" $folders \" == *\" $prev \"* ]]; then\n"
      "    compopt -o filenames 2>/dev/null\n"
      "    COMPREPLY=($(compgen -d -- \"$cur\"))\n"
      "  elif [[ \" $texts \" == *\" $prev \"* ]]; then\n"
      "    return\n"
      "  elif [[ $cur == -* ]]; then\n"
      "    COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
      "  elif [[ $operands == files ]]; then\n"
      "    compopt -o filenames 2>/dev/null\n"
      "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
      "  fi\n"
      "}\n"
      "complete -F _pklpack pklpack\n";
  return script;
}

}  // namespace veltomark_pkl
