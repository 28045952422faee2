// Where the pieces of VeltoPKL lie beside the running program, installed or in a build
// tree. Installed: the programs in <prefix>/bin, the launcher and the window module that
// bundles get in <prefix>/<libdir>/veltopkl (libdir as the build was configured: lib, or
// lib/<multiarch> for a Debian package). In a build tree: bin/ and lib/ of the build
// folder. Everything is found from the real path of the running program, so an installed
// tree may be moved (DESTDIR). Any thread.
#pragma once

#include <optional>
#include <string>

#include "PKLStandard/Common/CResult.h"

namespace veltomark_pkl {

struct PKLInstallLocations {
  std::string programFolder;       // the folder of the running program; empty when unknown
  std::string libraryFolder;       // <prefix>/<libdir>/veltopkl; prefix: programFolder's parent
  std::string buildLibraryFolder;  // <prefix>/lib, where a build tree has the module
};

// The locations for the running program (/proc/self/exe).
PKLInstallLocations PKLCurrentInstallLocations();
// The same for a program whose real path is inProgramPath.
PKLInstallLocations PKLInstallLocationsFor(const std::string& inProgramPath);

// The window module a program installed on the machine loads, never a bundle's:
// <libraryFolder>/pklgtk.so, else a build tree's lib/pklgtk.so. The failure when the
// running program's path is unknown (the system's), or neither is a regular file
// (ENOENT, context: the installed path).
CResult<std::string> PKLInstalledWindowModule();

// pkl-open beside the running program, when it is an executable file there.
std::optional<std::string> PKLInstalledOpener();

}  // namespace veltomark_pkl
