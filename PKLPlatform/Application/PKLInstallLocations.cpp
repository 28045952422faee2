/*
 * Derives the install folders from the running program's real path by string work alone, then
 * tests candidate files in them. Both lookups, for the window module and the opener, start from
 * PKLCurrentInstallLocations and take an empty programFolder as the sign that the path is unknown.
 * No result is kept, so each call resolves the path and checks the disk again.
 */
#include "PKLPlatform/Application/PKLInstallLocations.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "PKLStandard/Linux/io/CPath.h"

namespace veltomark_pkl {

namespace {

bool IsRegularFile(const std::string& inPath) {
  struct stat st;
  return stat(inPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

PKLInstallLocations PKLInstallLocationsFor(const std::string& inProgramPath) {
  PKLInstallLocations locations;
  // Without an absolute path no parent folder can be derived, so all three stay empty. With
  // PKL_INSTALL_LIBDIR as lib, /usr/bin/tool gives /usr/bin, /usr/lib/veltopkl and /usr/lib.
  if (inProgramPath.empty() || inProgramPath[0] != '/') return locations;
  locations.programFolder = PKLPathDeletingLastComponent(inProgramPath);
  const std::string prefix = PKLPathDeletingLastComponent(locations.programFolder);
  locations.libraryFolder = PKLPathByAppendingComponent(
      PKLPathByAppendingComponent(prefix, PKL_INSTALL_LIBDIR), "veltopkl");
  locations.buildLibraryFolder = PKLPathByAppendingComponent(prefix, "lib");
  return locations;
}

PKLInstallLocations PKLCurrentInstallLocations() {
  std::unique_ptr<char, decltype(&std::free)> self(realpath("/proc/self/exe", nullptr), &std::free);
  return self ? PKLInstallLocationsFor(self.get()) : PKLInstallLocations();
}

CResult<std::string> PKLInstalledWindowModule() {
  const PKLInstallLocations locations = PKLCurrentInstallLocations();
  if (locations.programFolder.empty()) return CSystemFailure("/proc/self/exe");
  const std::string installed = PKLPathByAppendingComponent(locations.libraryFolder, "pklgtk.so");
  if (IsRegularFile(installed)) return installed;
  const std::string built = PKLPathByAppendingComponent(locations.buildLibraryFolder, "pklgtk.so");
  if (IsRegularFile(built)) return built;
  return CFailure(CFailureKind::system, ENOENT, installed, "no window module installed");
}

std::optional<std::string> PKLInstalledOpener() {
  const PKLInstallLocations locations = PKLCurrentInstallLocations();
  if (locations.programFolder.empty()) return std::nullopt;
  const std::string opener = PKLPathByAppendingComponent(locations.programFolder, "pkl-open");
  // A folder can pass X_OK too, so the regular file test must come with it.
  if (!IsRegularFile(opener) || access(opener.c_str(), X_OK) != 0) return std::nullopt;
  return opener;
}

}  // namespace veltomark_pkl
