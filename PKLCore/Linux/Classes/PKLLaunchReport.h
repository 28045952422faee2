// The launcher's notes on the error stream, one line each: "pkl-launcher: <text>".
#pragma once

#include <string>

namespace veltomark_pkl {

// How every line of the launcher on the error stream begins.
inline constexpr const char* kPKLLauncherName = "pkl-launcher";

// Writes "pkl-launcher: <inText>" as one line on the error stream (or with the name
// PKLLaunchReportAs gave). The text holds what the bundle records (its paths, names and
// keys): it is shown as pklpack list shows names, so that none of it can forge a line or
// reach the terminal as a control.
void PKLLaunchReport(const std::string& inText);
// The name that begins PKLLaunchReport's lines from now on, for a program other than the
// bundle's own launcher that runs the launch. Main thread, before the launch.
void PKLLaunchReportAs(const std::string& inProgramName);

}  // namespace veltomark_pkl
