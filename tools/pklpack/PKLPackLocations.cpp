#include "tools/pklpack/PKLPackLocations.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "PKLPlatform/Application/PKLInstallLocations.h"

namespace veltomark_pkl {

namespace {

bool IsFile(const std::string& inPath) {
  struct stat st;
  return stat(inPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> FromEnvironment(const char* inVariable) {
  const char* value = std::getenv(inVariable);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> FirstFile(const std::vector<std::string>& inCandidates) {
  for (const std::string& candidate : inCandidates)
    if (IsFile(candidate)) return candidate;
  return std::nullopt;
}

bool IsExecutableFile(const std::string& inPath) {
  return IsFile(inPath) && access(inPath.c_str(), X_OK) == 0;
}

}  // namespace

bool FindPKLPackOpener(std::optional<std::string>& outOpener, std::string& outError) {
  outOpener.reset();
  if (auto opener = FromEnvironment("PKLPACK_OPENER")) {
    if (!IsExecutableFile(*opener)) {
      outError = "PKLPACK_OPENER names no executable file: " + *opener;
      return false;
    }
    outOpener = *opener;
    return true;
  }
  const PKLInstallLocations locations = PKLCurrentInstallLocations();
  if (locations.programFolder.empty()) return true;
  const std::filesystem::path bin = locations.programFolder;
  const std::filesystem::path library = locations.libraryFolder;
  const bool installed = !IsFile(bin / "pkl-launcher") && !IsFile(bin / "pkl-launcher.stripped") &&
                         IsFile(library / "pkl-launcher");
  if (installed) outOpener = PKLInstalledOpener();
  return true;
}

bool FindPKLPackLocations(PKLPackLocations& outLocations, std::string& outError) {
  const PKLInstallLocations installed = PKLCurrentInstallLocations();
  const std::filesystem::path bin = installed.programFolder;
  const std::filesystem::path library = installed.libraryFolder;
  const std::filesystem::path built = installed.buildLibraryFolder;

  if (auto launcher = FromEnvironment("PKLPACK_LAUNCHER")) {
    if (!IsFile(*launcher)) {
      outError = "PKLPACK_LAUNCHER names no file: " + *launcher;
      return false;
    }
    outLocations.launcher = *launcher;
  } else {
    std::vector<std::string> candidates;
    if (!bin.empty()) {
      candidates.push_back(bin / "pkl-launcher.stripped");
      candidates.push_back(bin / "pkl-launcher");
      candidates.push_back(library / "pkl-launcher");
    }
    auto found = FirstFile(candidates);
    if (!found) {
      outError = "the launcher pkl-launcher was not found beside pklpack nor in " +
                 library.string() + "; set PKLPACK_LAUNCHER";
      return false;
    }
    outLocations.launcher = *found;
  }

  if (auto module = FromEnvironment("PKLPACK_WINDOW_MODULE")) {
    if (!IsFile(*module)) {
      outError = "PKLPACK_WINDOW_MODULE names no file: " + *module;
      return false;
    }
    outLocations.windowModule = *module;
  } else if (!bin.empty()) {
    outLocations.windowModule =
        FirstFile({built / "pklgtk.so.stripped", built / "pklgtk.so", library / "pklgtk.so"});
  }
  return true;
}

}  // namespace veltomark_pkl
