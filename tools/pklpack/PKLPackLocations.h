// Where pklpack finds the launcher and the window module it copies into bundles:
// PKLPACK_LAUNCHER / PKLPACK_WINDOW_MODULE when set; else beside pklpack in a build
// tree (bin/pkl-launcher, lib/pklgtk.so, each in its stripped form <file>.stripped
// where the build made one); else in an installed prefix (<prefix>/<libdir>/veltopkl/
// pkl-launcher and pklgtk.so, installed stripped, for <prefix>/bin/pklpack;
// PKLInstallLocations.h).
#pragma once

#include <optional>
#include <string>

namespace veltomark_pkl {

struct PKLPackLocations {
  std::string launcher;
  std::optional<std::string> windowModule;  // none: bundles get no PlugIns entry
};

// False, with a message, when no launcher is found or a variable names a file that
// is not there. A window module that is simply not installed is no error.
bool FindPKLPackLocations(PKLPackLocations& outLocations, std::string& outError);

}  // namespace veltomark_pkl
