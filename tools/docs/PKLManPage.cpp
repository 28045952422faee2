#include "tools/docs/PKLManPage.h"

#include <map>
#include <utility>
#include <vector>

#include "PKLCore/Linux/Classes/PKLLaunchFailures.h"
#include "tools/pkl-open/PKLOpenCommandLine.h"
#include "tools/pklpack/PKLPackCommandTable.h"

namespace veltomark_pkl {

namespace {

// What each option does, by "command option"; an option of the table without a text
// here is listed with its value alone.
const std::map<std::string, const char*>& OptionTexts() {
  static const std::map<std::string, const char*> texts = {
      {"create --data", "DIR's content becomes the payload folder Data."},
      {"create --exec",
       "The program to start, written into Info/Startup.xml; it begins with $Data$ (the "
       "unpacked payload folder) or /."},
      {"create --param", "The one argument the program gets before the user's."},
      {"create --startup", "A startup description, taken verbatim."},
      {"create --info", "More files for the Info folder."},
      {"create --id",
       "The bundle identifier: two launches with the same identifier never run at once."},
      {"create --name", "The bundle's name; BUNDLE's name without .app by default."},
      {"create --strings", "The *.lproj folders of DIR in place of the built-in string tables."},
      {"create --sign",
       "Signs Info.plist with this Ed25519 key (made with keygen); a secret key file others "
       "may read is refused."},
      {"create --icon",
       "A PNG (at most 4096 pixels a side) or an SVG for the windows and the menu."},
      {"create --category", "A freedesktop main category (repeatable)."},
      {"create --mime-type", "A file type the program opens (repeatable)."},
      {"create --terminal", "The program wants a terminal."},
      {"create --comment", "The menu entry's comment."},
      {"create --app-version", "The application's version."},
      {"create --progress-pause",
       "How long the progress window stays at 100, 0 to 5 seconds in tenths."},
      {"create --compression",
       "How the archives are compressed: gzip (the default), or zstd with an optional level "
       "(zstd alone is level 9)."},
      {"create --force", "Replaces an existing bundle."},
      {"create --one-file", "Makes BUNDLE one executable file instead of a folder."},
      {"create --keep-unpacked", "The launcher keeps the unpacked payload for the next launch."},
      {"create --offer-menu-entry",
       "On its first launch with a display the bundle asks once whether to add it to the "
       "applications menu."},
      {"create --strict", "Turns warnings into a failure: no bundle is made."},
      {"create --copy-external-links",
       "Stores a copy of what a link leading out of the payload leads to, in its place."},
      {"verify --key", "Also requires the bundle to be signed by the key in PUBFILE."},
      {"desktop add --force",
       "Replaces an entry another bundle owns, or one pklpack did not write."},
  };
  return texts;
}

std::string Bold(const std::string& inText) {
  return "\\fB" + PKLRoffEscaped(inText) + "\\fR";
}

std::string Italic(const std::string& inText) {
  return "\\fI" + PKLRoffEscaped(inText) + "\\fR";
}

std::string Header(const std::string& inName, const std::string& inVersion,
                   const std::string& inWhatIs) {
  return ".\\\" Made from the program's command table; do not edit.\n"
         ".TH " +
         inName + " 1 \"\" \"VeltoPKL " + inVersion +
         "\" \"User Commands\"\n"
         ".SH NAME\n" +
         PKLRoffEscaped(inName == "PKLPACK" ? "pklpack" : "pkl-open") + " \\- " +
         PKLRoffEscaped(inWhatIs) + "\n";
}

// A usage text as it stands, without the "usage: " that begins it (and the indent of
// as many blanks on the lines after).
std::string Synopsis(const std::string& inUsage) {
  const std::string::size_type indent = std::string("usage: ").size();
  std::string text = ".nf\n";
  std::string::size_type at = 0;
  while (at < inUsage.size()) {
    std::string::size_type end = inUsage.find('\n', at);
    if (end == std::string::npos) end = inUsage.size();
    const std::string line = inUsage.substr(at, end - at);
    text += PKLRoffEscaped(line.size() > indent ? line.substr(indent) : line) + "\n";
    at = end + 1;
  }
  return text + ".fi\n";
}

std::string Paragraphs(const std::vector<std::string>& inParagraphs) {
  std::string text;
  for (std::size_t i = 0; i < inParagraphs.size(); ++i)
    text += (i ? ".PP\n" : "") + PKLRoffEscaped(inParagraphs[i]) + "\n";
  return text;
}

std::string Items(const std::vector<std::pair<std::string, std::string>>& inItems) {
  std::string text;
  for (const auto& [term, description] : inItems)
    text += ".TP\n" + Bold(term) + "\n" + PKLRoffEscaped(description) + "\n";
  return text;
}

// The launch's statuses: the program's own, then the launcher's from its failure table.
std::vector<std::pair<std::string, std::string>> LauncherStatuses() {
  std::vector<std::pair<std::string, std::string>> statuses = {
      {"the program's",
       "The program ended; if a signal killed it, the run ends by the same signal."}};
  for (const PKLLaunchStatusRow& row : PKLLaunchStatuses())
    statuses.emplace_back(row.shown, row.meaning);
  return statuses;
}

}  // namespace

std::string PKLRoffEscaped(const std::string& inText) {
  std::string text;
  for (char c : inText) {
    if (c == '\\')
      text += "\\e";
    else if (c == '-')
      text += "\\-";
    else
      text += c;
  }
  if (!text.empty() && (text[0] == '.' || text[0] == '\'')) text.insert(0, "\\&");
  return text;
}

std::string PKLPackManPage(const std::string& inVersion) {
  std::string page = Header("PKLPACK", inVersion, "make, inspect and sign VeltoPKL bundles");
  page += ".SH SYNOPSIS\n" + Synopsis(PKLPackUsageText());
  page += ".SH DESCRIPTION\n" +
          Paragraphs({"pklpack makes the bundles the VeltoPKL launcher opens (a folder Name.app, "
                      "or one executable file), looks inside them, checks and signs them, gives "
                      "them a menu entry and manages the payloads the launcher keeps.",
                      "Relative paths are taken from the current folder. A bundle is built "
                      "beside its final place and moved there at the end, so a failed create "
                      "leaves nothing."});
  page += ".SH COMMANDS\n";
  for (const PKLPackCommandRow& row : PKLPackCommandTable()) {
    std::string synopsis = Bold(std::string("pklpack ") + row.name);
    for (const char* operand : row.operands) synopsis += " " + Italic(operand);
    page += ".TP\n" + synopsis + "\n" + PKLRoffEscaped(row.summary) + ".\n";
    for (const char* alias : row.aliases) page += "Also " + Bold(alias) + ".\n";
    if (row.options.empty()) continue;
    page += ".RS\n";
    for (const PKLPackOption& option : row.options) {
      std::string term = Bold(option.name);
      if (option.valueName) term += " " + Italic(option.valueName);
      if (option.kind == PKLPackOption::Kind::list) term += " (repeatable)";
      if (option.required) term += " (required)";
      auto text = OptionTexts().find(std::string(row.name) + " " + option.name);
      page += ".TP\n" + term + "\n" +
              (text != OptionTexts().end() ? PKLRoffEscaped(text->second) + "\n" : "");
    }
    page += ".RE\n";
  }
  page += ".SH EXIT STATUS\n" +
          Items({{"0", "Done (--help and --version included)."},
                 {"1",
                  "Failed, with one line on standard error; for verify, a bundle that is "
                  "not whole."},
                 {"2", "Malformed command line: one line saying why, then the usage."}});
  page +=
      ".SH ENVIRONMENT\n" +
      Items(
          {{"PKLPACK_LAUNCHER", "The launcher to copy into bundles instead of the installed one."},
           {"PKLPACK_WINDOW_MODULE",
            "The window module to copy into bundles instead of the installed one."},
           {"XDG_DATA_HOME", "Where desktop add writes menu entries and icons (~/.local/share)."},
           {"XDG_CACHE_HOME", "Where the kept payloads live (~/.cache/veltopkl)."}});
  page += ".SH FILES\n" +
          Items({{"<libdir>/veltopkl/pkl-launcher", "The launcher bundles get."},
                 {"<libdir>/veltopkl/pklgtk.so", "The GTK window module bundles get."},
                 {"~/.config/veltopkl/trusted-keys",
                  "The user's trusted keys, one public key line (ed25519 <base64>) a line."}});
  page += ".SH SEE ALSO\n" + Bold("pkl-open") + "(1)\n";
  return page;
}

std::string PKLOpenManPage(const std::string& inVersion) {
  std::string page = Header("PKL-OPEN", inVersion,
                            "open a VeltoPKL bundle with the launcher installed on this machine");
  page += ".SH SYNOPSIS\n" + Synopsis(PKLOpenUsageText());
  page += ".SH DESCRIPTION\n" +
          Paragraphs({"pkl-open opens BUNDLE (a folder Name.app, a one-file bundle, a link to "
                      "either, or the opener inside a folder bundle) as the bundle's own "
                      "launcher would: the single-instance guard, the working folder, the "
                      "progress window, the unpacking, the program's start with its Param and "
                      "then the ARGs, PKL_BUNDLE_PATH set to the bundle's real path, and the "
                      "kept payloads, with the same alerts and statuses.",
                      "Of the bundle nothing is run or loaded but its payload program, once the "
                      "checks are done: the windows come from the window module installed with "
                      "pkl-open, never from the bundle. Under the user's trusted-keys policy "
                      "every file of the bundle, its launcher and window module included, must "
                      "match the list its signature covers; a bundle whose launcher was replaced "
                      "is refused as altered.",
                      "pkl-open --add-to-menu BUNDLE writes the bundle's entry in the "
                      "applications menu, with its icons, exactly as pklpack desktop add does "
                      "(its Exec opens the bundle through this pkl-open when it runs installed); "
                      "pkl-open --remove-from-menu takes out what either wrote."});
  std::vector<std::pair<std::string, std::string>> statuses = LauncherStatuses();
  for (const auto& [status, meaning] : PKLOpenStatuses())
    statuses.emplace_back(std::to_string(status), meaning);
  page += ".SH EXIT STATUS\n" + Items(statuses);
  page +=
      ".SH ENVIRONMENT\n" +
      Items({{"PKL_UI", "auto (the default), gtk or console."},
             {"PKL_CACHE", "off: kept payloads are neither used nor made; refresh: made again."},
             {"XDG_CONFIG_HOME", "Where the trusted-keys policy is looked for (~/.config)."},
             {"XDG_DATA_HOME", "Where --add-to-menu writes the menu entry (~/.local/share)."},
             {"XDG_STATE_HOME",
              "Where the answers to a bundle's offer of a menu entry are kept (~/.local/state)."},
             {"TMPDIR, XDG_RUNTIME_DIR, HOME", "Where the private working folder is made."}});
  page +=
      ".SH FILES\n" + Items({{"<libdir>/veltopkl/pklgtk.so", "The window module pkl-open loads."},
                             {"~/.config/veltopkl/trusted-keys", "The user's trusted keys."}});
  page += ".SH SEE ALSO\n" + Bold("pklpack") + "(1)\n";
  return page;
}

}  // namespace veltomark_pkl
