/*
 * Builds the PKLCore for a bundle and hands it to PKLApplicationMain, whose result is the exit
 * status; the two overloads differ in the name, opener search and window module they pass on.
 */
#include "PKLCore/Linux/Classes/PKLLaunchMain.h"

#include "PKLCore/Linux/Classes/PKLCore.h"
#include "PKLCore/Linux/Classes/PKLLaunchReport.h"

namespace veltomark_pkl {

int PKLLaunchMain(const PKLBundle& inBundle, int inArgc, char** inArgv) {
  PKLCore application(inBundle, {inArgc > 0 ? inArgv[0] : "", PKLMenuOpenerSearch::onPath});
  return PKLApplicationMain(inArgc, inArgv, application, inBundle, kPKLLauncherName);
}

int PKLLaunchMain(const PKLBundle& inBundle, int inArgc, char** inArgv,
                  const std::string& inProgramName, const PKLWindowModuleSource& inModule,
                  const std::string& inGivenAs) {
  // Set before the application exists, so that no line it reports carries the default name.
  PKLLaunchReportAs(inProgramName);
  PKLCore application(inBundle, {inGivenAs, PKLMenuOpenerSearch::besideProgram});
  return PKLApplicationMain(inArgc, inArgv, application, inBundle, inProgramName, inModule);
}

}  // namespace veltomark_pkl
