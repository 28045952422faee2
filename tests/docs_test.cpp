// The manual pages and the bash completion that the build makes from the command tables:
// they name every command and option --help names, and the completion, run by bash,
// offers what the table holds.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Staging.h"
#include "tests/support/TestSupport.h"

using namespace pkltest;

namespace {

// The pages and the completion are looked up beside the folder of the built programs, so these
// tests need the documentation to be built as well.
std::string DocsDir() {
  return BinDir() + "/../docs";
}

// inText as roff writes it in a page: hyphens escaped.
std::string Roff(const std::string& inText) {
  // For example "--key" becomes "\-\-key". Without this the searches below would miss each option,
  // as the page holds only the escaped form.
  std::string text;
  for (char c : inText) text += c == '-' ? std::string("\\-") : std::string(1, c);
  return text;
}

std::vector<std::string> Words(const std::string& inText) {
  std::vector<std::string> words;
  std::istringstream in(inText);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

TEST(ManPages, NameEveryCommandAndOptionThatHelpNames) {
  const std::string help = Pklpack({"--help"}).out;
  const std::string page = ReadFile(DocsDir() + "/pklpack.1");
  ASSERT_FALSE(help.empty());
  EXPECT_NE(page.find("VeltoPKL"), std::string::npos) << "man -k veltopkl finds the page by it";
  // Help text wraps optional parts in brackets, so "[--version]" is cut down to "--version" before
  // the search. Words that do not start with two hyphens are passed over.
  for (std::string word : Words(help)) {
    while (!word.empty() && (word.front() == '[')) word.erase(0, 1);
    while (!word.empty() && (word.back() == ']' || word.back() == '.')) word.pop_back();
    if (word.rfind("--", 0) == 0) {
      EXPECT_NE(page.find(Roff(word)), std::string::npos) << word;
    }
  }
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> words = Words(line);
    // A command line starts with the program's name, or with "usage:" and then the name. The size
    // is tested first because the name may be the second word.
    if (words.size() < 2 || words[words[0] == "usage:" ? 1 : 0] != "pklpack") continue;
    const std::size_t at = words[0] == "usage:" ? 2 : 1;
    std::string command = words[at];
    // These two take a subcommand, so the page must name both words together, as in "pklpack
    // desktop add".
    if (at + 1 < words.size() && (command == "desktop" || command == "cache"))
      command += " " + words[at + 1];
    EXPECT_NE(page.find("\\fB" + Roff("pklpack " + command) + "\\fR"), std::string::npos)
        << command;
  }
  const std::string opener = ReadFile(DocsDir() + "/pkl-open.1");
  RunResult usage = pkltest::Run({BinDir() + "/pkl-open", "--help"});
  for (const char* option : {"--help", "--version", "BUNDLE [ARG...]"})
    EXPECT_NE(usage.out.find(option), std::string::npos) << option;
  // Each exit status must head an entry of its own: a tagged paragraph with the number in bold. A
  // number in running text does not count.
  for (const char* status : {"66", "77", "75", "127"})
    EXPECT_NE(opener.find(std::string(".TP\n\\fB") + status + "\\fR"), std::string::npos) << status;
}

// The completion as bash runs it: what it offers for a command line being typed.
TEST(BashCompletion, OffersWhatTheCommandTableHolds) {
  const std::string completion = DocsDir() + "/pklpack";
  TempDir scratch;
  // One folder and one file show which options complete to folders only and which to both.
  MakeDirs(scratch / "folder-a");
  WriteFile(scratch / "file-b", "");
  struct Case {
    std::vector<std::string> words;  // the last one is being typed
    std::string offered;             // COMPREPLY, sorted, one space between
  };
  const std::vector<Case> cases = {
      {{"des"}, "desktop"},
      {{"desktop", ""}, "add list remove"},
      {{"cache", "c"}, "clear"},
      {{"create", "x.app", "--d"}, "--data"},
      {{"verify", "x.app", "--"}, "--key"},
      {{"create", "x.app", "--data", ""}, "folder-a"},
      {{"create", "x.app", "--icon", ""}, "file-b folder-a"},
      {{"create", "x.app", "--exec", ""}, ""},
      {{"info", ""}, "file-b folder-a"},
      {{"fing"}, "fingerprint"},
  };
  for (const Case& c : cases) {
    std::string words = "pklpack";
    // The quotes keep an empty last word, which stands for a cursor after a space.
    for (const std::string& word : c.words) words += " '" + word + "'";
    SCOPED_TRACE(words);
    // Word 0 is "pklpack", so the number of words in the case is also the index of the one being
    // typed: {"desktop", ""} gives COMP_CWORD=2. With nothing to offer printf still prints one
    // empty line, which the trimming below turns into empty text.
    const std::string script =
        "source '" + completion + "'; COMP_WORDS=(" + words +
        "); COMP_CWORD=" + std::to_string(c.words.size()) +
        "; _pklpack; printf '%s\\n' \"${COMPREPLY[@]}\" | sort | paste -sd ' '";
    RunOptions options;
    // File names are completed from the current folder, so bash must start in the scratch folder.
    options.cwd = scratch.path();
    RunResult result = pkltest::Run({"/bin/bash", "-c", script}, options);
    EXPECT_EQ(result.status, 0) << result.err;
    std::string offered = result.out;
    while (!offered.empty() && offered.back() == '\n') offered.pop_back();
    EXPECT_EQ(offered, c.offered);
  }
}

}  // namespace
