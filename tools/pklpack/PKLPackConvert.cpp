// pklpack convert: a folder bundle written as one file, or a one-file bundle as a
// folder bundle, every resource byte for byte.
#include <sys/stat.h>

#include <filesystem>

#include "PKLPlatform/Bundle/PKLOneFileWriter.h"
#include "PKLStandard/Linux/io/CSourceDateEpoch.h"
#include "tools/pklpack/PKLPackCommands.h"
#include "tools/pklpack/PKLPackMoveIntoPlace.h"
#include "tools/pklpack/PKLPackOpenBundle.h"
#include "tools/pklpack/PKLPackScratchFolder.h"

namespace veltomark_pkl {

bool PKLPackConvert(const PKLPackArguments& inArguments, std::ostream&, std::string& outError) {
  const std::string& source = inArguments.operands.at(0);
  std::string destination = inArguments.operands.at(1);
  while (destination.size() > 1 && destination.back() == '/') destination.pop_back();
  std::unique_ptr<PKLBundle> bundle = PKLPackOpenBundle(source, true, outError);
  if (!bundle) return false;
  struct stat st;
  if (lstat(destination.c_str(), &st) == 0) {
    outError = destination + " exists already";
    return false;
  }
  const std::filesystem::path path(destination);
  const std::string base = path.filename().string();
  PKLPackScratchFolder stage;
  if (!stage.Make(path.parent_path().string(), "." + base + ".pklpack", outError)) return false;

  std::string built;
  if (bundle->isOneFile()) {
    std::string executable = bundle->objectForInfoDictionaryKey(PKLBundleLayout::kExecutableKey)
                                 .value_or(PKLBundleLayout::nameWithoutExtension(base));
    if (!PKLBundleLayout::isPlainFileName(executable))
      executable = PKLBundleLayout::nameWithoutExtension(base);
    built = stage / "bundle";
    if (std::optional<CFailure> failure = PKLWriteFolderBundle(source, built, executable)) {
      outError = failure->Line();
      return false;
    }
  } else {
    std::optional<std::string> launcher = bundle->executablePath();
    if (!launcher) {
      outError = source + " has no launcher (Contents/MacOS)";
      return false;
    }
    built = stage / "one-file";
    if (std::optional<CFailure> failure = PKLWriteOneFile(source, *launcher, built)) {
      outError = failure->Line();
      return false;
    }
  }
  return PKLPackMoveIntoPlace(built, destination, false, stage, outError);
}

}  // namespace veltomark_pkl
