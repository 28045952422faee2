// pklpack convert: a folder bundle written as one file, or a one-file bundle as a
// folder bundle, every resource byte for byte.
#include <sys/stat.h>

#include <filesystem>

#include "PKLPlatform/Bundle/PKLOneFileWriter.h"
#include "PKLPlatform/Bundle/PKLOpenBundle.h"
#include "PKLStandard/Linux/io/CSourceDateEpoch.h"
#include "tools/pklpack/PKLPackCommands.h"
#include "tools/pklpack/PKLPackMoveIntoPlace.h"
#include "tools/pklpack/PKLPackScratchFolder.h"

namespace veltomark_pkl {

std::optional<PKLPackFailure> PKLPackConvert(const PKLPackArguments& inArguments, std::ostream&) {
  const std::string& source = inArguments.operands.at(0);
  std::string destination = inArguments.operands.at(1);
  while (destination.size() > 1 && destination.back() == '/') destination.pop_back();
  CResult<std::unique_ptr<PKLBundle>> bundle = PKLOpenGivenBundle(source);
  if (!bundle) return bundle.failure();
  struct stat st;
  if (lstat(destination.c_str(), &st) == 0) return PKLPackBadInput(destination + " exists already");
  const std::filesystem::path path(destination);
  const std::string base = path.filename().string();
  PKLPackScratchFolder stage;
  if (std::optional<CFailure> failure =
          stage.Make(path.parent_path().string(), "." + base + ".pklpack"))
    return *failure;

  std::string built;
  if ((*bundle)->isOneFile()) {
    std::string executable = (*bundle)
                                 ->objectForInfoDictionaryKey(PKLBundleLayout::kExecutableKey)
                                 .value_or(PKLBundleLayout::nameWithoutExtension(base));
    if (!PKLBundleLayout::isPlainFileName(executable))
      executable = PKLBundleLayout::nameWithoutExtension(base);
    built = stage / "bundle";
    if (std::optional<CFailure> failure = PKLWriteFolderBundle(source, built, executable))
      return *failure;
  } else {
    std::optional<std::string> launcher = (*bundle)->executablePath();
    if (!launcher) return PKLPackBadInput(source + " has no launcher (Contents/MacOS)");
    built = stage / "one-file";
    if (std::optional<CFailure> failure = PKLWriteOneFile(source, *launcher, built))
      return *failure;
  }
  return PKLPackMoveIntoPlace(built, destination, false, stage);
}

}  // namespace veltomark_pkl
