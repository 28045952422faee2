// The opener a menu entry runs its bundle through: pkl-open installed on the machine, so
// that a policy is enforced by a program that is not the bundle's. Main thread (reads the
// environment).
#pragma once

#include <optional>
#include <string>

#include "PKLStandard/Common/CResult.h"

namespace veltomark_pkl {

enum class PKLMenuOpenerSearch {
  besideProgram,  // an installed pklpack or pkl-open: the pkl-open beside it
  onPath,         // a bundle's launcher: the installed pkl-open that PATH finds
};

// PKLPACK_OPENER when set (an executable file); else the installed pkl-open inSearch
// finds: one whose prefix holds <libdir>/veltopkl/pkl-launcher and whose own folder no
// pkl-launcher (a build tree's). Nothing when there is none (the entry then starts the
// bundle's launcher); a failure when PKLPACK_OPENER names no executable file.
CResult<std::optional<std::string>> PKLFindMenuOpener(PKLMenuOpenerSearch inSearch);

}  // namespace veltomark_pkl
