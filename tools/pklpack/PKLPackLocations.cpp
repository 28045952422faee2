/*
 * Finds the launcher and the optional window module, each first through its environment variable
 * and then through a list of candidate paths in order of preference. A variable that is set is
 * binding: a wrong path there ends the search with an error instead of falling back. The launcher
 * is settled first, so it may already be stored when the module's variable makes the call fail.
 */
#include "tools/pklpack/PKLPackLocations.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "PKLPlatform/Application/PKLInstallLocations.h"

namespace veltomark_pkl {

namespace {

// stat follows links, so a link to a regular file counts, while a folder or a dangling link does
// not.
bool IsFile(const std::string& inPath) {
  struct stat st;
  return stat(inPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> FromEnvironment(const char* inVariable) {
  const char* value = std::getenv(inVariable);
  // A variable set to nothing counts as unset.
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> FirstFile(const std::vector<std::string>& inCandidates) {
  for (const std::string& candidate : inCandidates)
    if (IsFile(candidate)) return candidate;
  return std::nullopt;
}

}  // namespace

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
    // With no program folder known the list stays empty and the search ends in the error below.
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
    // The stripped module wins over the plain one, and the library folder comes last. Finding none
    // stores an empty value and still succeeds.
    outLocations.windowModule =
        FirstFile({built / "pklgtk.so.stripped", built / "pklgtk.so", library / "pklgtk.so"});
  }
  return true;
}

}  // namespace veltomark_pkl
