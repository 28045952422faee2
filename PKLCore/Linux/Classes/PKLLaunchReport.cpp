#include "PKLCore/Linux/Classes/PKLLaunchReport.h"

#include <unistd.h>

#include "PKLStandard/Common/CShownText.h"
#include "PKLStandard/Linux/io/CWriteAll.h"

namespace veltomark_pkl {

void PKLLaunchReport(const std::string& inText) {
  WriteAll(STDERR_FILENO, std::string(kPKLLauncherName) + ": " + CShownText(inText, true) + "\n");
}

}  // namespace veltomark_pkl
