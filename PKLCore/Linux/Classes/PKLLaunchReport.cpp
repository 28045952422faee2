/*
 * Writes the launcher's lines to standard error, each begun with one process-wide name that starts
 * as kPKLLauncherName.
 */
#include "PKLCore/Linux/Classes/PKLLaunchReport.h"

#include <unistd.h>

#include "PKLStandard/Common/CShownText.h"
#include "PKLStandard/Linux/io/CWriteAll.h"

namespace veltomark_pkl {

namespace {

std::string& ReportName() {
  static std::string s_Name = kPKLLauncherName;
  return s_Name;
}

}  // namespace

void PKLLaunchReport(const std::string& inText) {
  // Only the text goes through CShownText; the closing newline is added afterwards.
  WriteAll(STDERR_FILENO, ReportName() + ": " + CShownText(inText, true) + "\n");
}

void PKLLaunchReportAs(const std::string& inProgramName) {
  ReportName() = inProgramName;
}

}  // namespace veltomark_pkl
