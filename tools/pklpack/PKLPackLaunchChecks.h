// What pklpack create warns about in --exec and --param, or in the Exec and Param of a
// startup description given as a file, judged as the launcher will use them: Exec is
// one path ("$Data$" replaced by the payload folder), Param one argument taken as
// written. Main thread only.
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

// The same for the startup description at inStartup, taken as written: a Param left out
// is not warned about. No warning for a description the launcher cannot read.
std::vector<std::string> PKLPackStartupFileWarnings(const std::string& inStage,
                                                    const std::string& inStartup,
                                                    std::optional<std::string>& outProgram);

}  // namespace veltomark_pkl
