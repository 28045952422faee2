// What pklpack create warns about in --exec and --param, judged as the launcher will
// use them: Exec is one path ("$Data$" replaced by the payload folder), Param one
// argument taken as written. Main thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace veltomark_pkl {

// The warnings, one line each, for the given values against the staged payload folder
// inStage. outProgram is set to the path below the payload that Exec names, when it
// names one there.
std::vector<std::string> PKLPackLaunchWarnings(const std::string& inStage,
                                               const std::optional<std::string>& inExec,
                                               const std::optional<std::string>& inParam,
                                               std::optional<std::string>& outProgram);

}  // namespace veltomark_pkl
