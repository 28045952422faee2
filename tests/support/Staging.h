// The test program's staging folder: made on first use for this process alone and
// removed when it ends, in a place every account may traverse (the first of $TMPDIR
// when it is not /tmp, /var/tmp, /tmp whose every folder others may search), so that
// tests running as the unprivileged account reach the tools and bundles whatever the
// mode of the checkout's folder. It lies outside /tmp where it can, so that a test may
// hide /tmp behind a private mount. It holds what the build put in bin/ (pklpack,
// pkl-launcher) and lib/ (the window module), the layout in which pklpack finds the
// others.
#pragma once

#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace pkltest {

// The folder (mode 0711).
const std::string& StagingRoot();

// A built program as the staging folder holds it: bin/<inName>.
std::string StagedProgram(const std::string& inName);

// Runs the staged pklpack with inArguments.
RunResult Pklpack(const std::vector<std::string>& inArguments, const RunOptions& inOptions = {});

}  // namespace pkltest
