/*
 * Chooses the program path a menu entry should start its bundle with. An override from the
 * environment is settled first, and then the search mode picks between the program's own install
 * locations and a lookup on PATH. Both of those accept a result only when its folders look like an
 * installed copy, so "no opener" is an ordinary empty result, while a bad override is the one case
 * reported as a failure.
 */
#include "PKLPlatform/Menu/PKLMenuOpener.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "PKLPlatform/Application/PKLInstallLocations.h"
#include "PKLPlatform/Process/PKLTask.h"
#include "PKLStandard/Linux/io/CPath.h"

namespace veltomark_pkl {

namespace {

bool IsFile(const std::string& inPath) {
  struct stat st;
  return stat(inPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsExecutableFile(const std::string& inPath) {
  return IsFile(inPath) && access(inPath.c_str(), X_OK) == 0;
}

// Whether the program the locations are for runs installed: no launcher beside it as in a
// build tree, and the launcher bundles get in its prefix's library folder.
bool RunsInstalled(const PKLInstallLocations& inLocations) {
  if (inLocations.programFolder.empty()) return false;
  const std::string& bin = inLocations.programFolder;
  return !IsFile(PKLPathByAppendingComponent(bin, "pkl-launcher")) &&
         !IsFile(PKLPathByAppendingComponent(bin, "pkl-launcher.stripped")) &&
         IsFile(PKLPathByAppendingComponent(inLocations.libraryFolder, "pkl-launcher"));
}

}  // namespace

CResult<std::optional<std::string>> PKLFindMenuOpener(PKLMenuOpenerSearch inSearch) {
  // A variable that is set but empty counts as unset, so the normal search goes on.
  if (const char* value = std::getenv("PKLPACK_OPENER"); value && *value) {
    if (!IsExecutableFile(value))
      return CFailure(CFailureKind::system, 0, "",
                      std::string("PKLPACK_OPENER names no executable file: ") + value);
    return std::optional<std::string>(value);
  }
  if (inSearch == PKLMenuOpenerSearch::besideProgram) {
    if (!RunsInstalled(PKLCurrentInstallLocations())) return std::optional<std::string>();
    return PKLInstalledOpener();
  }
  std::optional<std::string> found = PKLFindProgram("pkl-open");
  if (!found) return std::optional<std::string>();
  // Links are resolved first because the install locations are worked out from the path: a link in
  // one folder to a program in another must be judged by the program's real folder. realpath
  // allocates the buffer, hence the free deleter.
  std::unique_ptr<char, decltype(&std::free)> real(realpath(found->c_str(), nullptr), &std::free);
  if (!real || !IsExecutableFile(real.get()) || !RunsInstalled(PKLInstallLocationsFor(real.get())))
    return std::optional<std::string>();
  return std::optional<std::string>(real.get());
}

}  // namespace veltomark_pkl
