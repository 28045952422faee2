/*
 * Judges an Exec and Param pair against the staged payload and returns warnings, together with the
 * program below the payload that would be started. Both entry points end in Warnings: one passes
 * the command's option values, the other first loads a startup description and passes its values
 * with other wording. Warnings sorts Exec by CReadExec, checks paths inside the payload with stat,
 * and turns to CheckScan when Exec is empty or names a bundle without an executable. Nothing here
 * refuses a value; problems are only reported as text.
 */
#include "tools/pklpack/PKLPackLaunchChecks.h"

#include <sys/stat.h>

#include <memory>

#include "PKLPlatform/Bundle/PKLBundleLayout.h"
#include "PKLPlatform/Bundle/PKLPayloadFolder.h"
#include "PKLStandard/Common/CPKLXMLLoader.h"
#include "PKLStandard/Common/CStartupExec.h"
#include "PKLStandard/Common/CStartupProgram.h"
#include "PKLStandard/Common/CStartupType.h"
#include "PKLStandard/Linux/io/CPath.h"
#include "tools/pklpack/PKLPackCommandTable.h"

namespace veltomark_pkl {

namespace {

using Option = PKLPackOptionName;

// Whether a value's words after a blank look like options: a word starting with '-'.
bool LooksLikeArguments(const std::string& inValue) {
  // A value without a blank is one word and passes, even "--verbose". "-a b" and "app -v" count as
  // arguments, but "My App" and "a b-c" do not, since no word in them begins with '-'.
  if (inValue.find(' ') == std::string::npos) return false;
  if (inValue.starts_with('-')) return true;
  return inValue.find(" -") != std::string::npos;
}

std::string Quoted(const std::string& inValue) {
  return "\"" + inValue + "\"";
}

// How the warnings name the two values and where the argument goes.
struct LaunchValueNames {
  // These texts are pasted into the middle of warnings, so they carry no closing punctuation of
  // their own.
  const char* exec;
  const char* param;
  const char* giveParam;  // ends "give the argument ..."
  const char* noExec;     // begins a warning about the scan
};

constexpr LaunchValueNames kOptionNames{Option::kExec, Option::kParam, "with --param", "no --exec"};
constexpr LaunchValueNames kFileNames{"Startup.xml's Exec", "Startup.xml's Param", "in Param",
                                      "Startup.xml gives no Exec"};

// The warnings about the scan of the payload, which chooses the program when Exec gives
// none (inWhy begins them), the staged payload standing for the unpacked one;
// outProgram is what it would start first. With inTellChoice, that program is told.
void CheckScan(const std::string& inStage, const std::string& inWhy, bool inTellChoice,
               std::vector<std::string>& ioWarnings, std::optional<std::string>& outProgram) {
  std::optional<std::string> first;
  CVisitScannedPrograms(PKLPayloadFolder(inStage), [&](const std::string& inProgram) {
    first = inProgram;
    return false;
  });
  // The one case that is told whatever inTellChoice says; outProgram is left as the caller set it.
  if (!first) {
    ioWarnings.push_back(inWhy +
                         ", and the payload holds nothing the launcher would start: no entry "
                         "directly in Data/ is a file the user may execute or a bundle with "
                         "one (the bundle would end with 127)");
    return;
  }
  // Cuts the stage path and its slash: with stage "/tmp/s", "/tmp/s/app/run" becomes "app/run".
  // This relies on inStage having no trailing slash.
  outProgram = first->substr(inStage.size() + 1);
  if (inTellChoice)
    ioWarnings.push_back(inWhy +
                         ": the launcher starts the payload's first program instead, Data/" +
                         *outProgram + " here");
}

// Exec is judged first, then Param on its own, so both can add warnings. inParamExpected says
// whether an Exec without a Param deserves one, which holds for options but not for a description
// file.
std::vector<std::string> Warnings(const std::string& inStage,
                                  const std::optional<std::string>& inExec,
                                  const std::optional<std::string>& inParam,
                                  const LaunchValueNames& inNames, bool inParamExpected,
                                  std::optional<std::string>& outProgram) {
  std::vector<std::string> warnings;
  outProgram.reset();
  const std::string giveParam = std::string("give the argument ") + inNames.giveParam;
  // A missing and an empty Exec count the same. The scan's choice is then the normal way to start,
  // so it is put in outProgram without a warning.
  if (!inExec || inExec->empty()) CheckScan(inStage, inNames.noExec, false, warnings, outProgram);
  if (inExec && !inExec->empty()) {
    const std::string exec = std::string(inNames.exec) + " " + Quoted(*inExec);
    if (!inParam && inParamExpected)
      warnings.push_back(exec +
                         " without --param: the program receives one empty argument before the "
                         "user's; give --param with the argument it should get, or leave --exec "
                         "out to start the payload's first program with none");
    const CExecReading reading = CReadExec(*inExec);
    if (reading.kind == CExecReading::Kind::besidePayload) {
      // Refused by the check of the startup description, which says why.
    } else if (reading.kind == CExecReading::Kind::inPayload) {
      const std::string& relative = reading.inPayloadPath;
      const std::string path = PKLPathByAppendingComponent(inStage, relative);
      struct stat st;
      // Blanks matter only once the whole path is not found, so a file really named "My App" draws
      // no warning about its blank. For "bin/app -v" the part before the first blank, "bin/app",
      // is tried; if it exists, the rest is taken for arguments, else the whole path is reported
      // as missing.
      if (stat(path.c_str(), &st) != 0) {
        const std::string::size_type blank = relative.find(' ');
        struct stat first;
        if (blank != std::string::npos &&
            stat(PKLPathByAppendingComponent(inStage, relative.substr(0, blank)).c_str(), &first) ==
                0)
          warnings.push_back(exec + " holds a blank: Exec is one path, and Data/" +
                             relative.substr(0, blank) +
                             " is followed by what looks like arguments; " + giveParam);
        else
          warnings.push_back(exec + " names nothing in the payload (no Data/" + relative + ")");
      } else if (CExecNamesBundle(path)) {
        // Taken as the bundle there: its executable, else the scan's choice.
        std::optional<std::string> executable = PKLPayloadFolder(inStage).BundleAt(path).executable;
        // The bundle's executable comes as a path under the stage and is cut as in CheckScan.
        // Without one, the scan runs over the whole payload, and its choice is told because it
        // differs from what Exec names.
        if (executable)
          outProgram = executable->substr(inStage.size() + 1);
        else
          CheckScan(inStage, exec + ": Data/" + relative + " is no bundle with a program to start",
                    true, warnings, outProgram);
      } else {
        // An empty relative path means the payload folder itself, which is no program, so
        // outProgram stays unset. Otherwise it is set even if a warning follows, because it
        // records what Exec names, not whether that can run.
        if (!relative.empty()) outProgram = relative;
        if (S_ISDIR(st.st_mode))
          warnings.push_back(exec + ": Data/" + relative + " is a folder, not a program");
        else if (S_ISREG(st.st_mode) && (st.st_mode & 0111) == 0)
          warnings.push_back(exec + ": Data/" + relative +
                             " has no execute permission (chmod +x it before packing)");
      }
    } else if (LooksLikeArguments(*inExec)) {
      // From here on Exec points outside the payload. It is not looked up on this machine, whose
      // files say nothing about the machines that open the bundle, and outProgram stays unset.
      warnings.push_back(
          exec + " holds a blank before what looks like arguments: Exec is one path; " + giveParam);
    } else {
      warnings.push_back(exec +
                         " names nothing in the payload: it must exist on every machine that "
                         "opens the bundle (\"$Data$/...\" names a file of the payload)");
    }
  }
  if (inParam) {
    const std::string param = std::string(inNames.param) + " " + Quoted(*inParam);
    // At most one of the two Param warnings is given, the placeholder first. A lone "-v" passes,
    // while "--mode fast" is warned about because it arrives as a single argument.
    if (inParam->find(kStartupDataPlaceholder) != std::string::npos)
      warnings.push_back(param +
                         ": \"$Data$\" is replaced only in Exec; the program receives it as "
                         "written");
    else if (LooksLikeArguments(*inParam))
      warnings.push_back(param +
                         " holds a blank before what looks like an option: Param reaches the "
                         "program as one argument, not split at blanks");
  }
  return warnings;
}

}  // namespace

std::vector<std::string> PKLPackLaunchWarnings(const std::string& inStage,
                                               const std::optional<std::string>& inExec,
                                               const std::optional<std::string>& inParam,
                                               std::optional<std::string>& outProgram) {
  return Warnings(inStage, inExec, inParam, kOptionNames, true, outProgram);
}

std::vector<std::string> PKLPackStartupFileWarnings(const std::string& inStage,
                                                    const std::string& inStartup,
                                                    std::optional<std::string>& outProgram) {
  // Reset here as well, since an unreadable description returns before Warnings would do it.
  outProgram.reset();
  std::unique_ptr<CStartupType> startup(CPKLXMLLoader::LoadStartupXML(inStartup));
  if (!startup) return {};
  std::optional<std::string> param;
  // An empty Param is handed on as none, so it is not quoted or checked.
  if (!startup->m_Param.empty()) param = startup->m_Param;
  return Warnings(inStage, startup->m_Exec, param, kFileNames, false, outProgram);
}

}  // namespace veltomark_pkl
