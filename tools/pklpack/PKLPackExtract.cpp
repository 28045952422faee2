// pklpack extract: both archives of a bundle unpacked into a folder, nothing run.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "PKLPlatform/Bundle/PKLBundleLayout.h"
#include "PKLStandard/Linux/CPKLUtil.h"
#include "PKLStandard/Linux/io/CMakeFolders.h"
#include "tools/pklpack/PKLPackCommands.h"
#include "tools/pklpack/PKLPackContainerFile.h"
#include "tools/pklpack/PKLPackScratchFolder.h"
#include "tools/pklpack/PKLPackSystemError.h"

namespace veltomark_pkl {

namespace {

bool Exists(const std::string& inPath) {
  struct stat st;
  return lstat(inPath.c_str(), &st) == 0;
}

bool ListNames(const std::string& inFolder, std::vector<std::string>& outNames,
               std::string& outError) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(inFolder.c_str()), closedir);
  if (!dir) {
    outError = PKLPackErrnoMessage(inFolder);
    return false;
  }
  while (dirent* entry = readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") outNames.push_back(name);
  }
  return true;
}

}  // namespace

bool PKLPackExtract(const PKLPackArguments& inArguments, std::ostream&, std::string& outError) {
  const std::string& inBundle = inArguments.operands.at(0);
  const std::string& inFolder = inArguments.operands.at(1);
  PKLBundleLayout layout(inBundle);
  if (!Exists(layout.infoPlist())) {
    outError = inBundle + " is not a bundle (no Contents/Info.plist)";
    return false;
  }
  if (!MakeFolders(inFolder)) {
    outError = PKLPackErrnoMessage("cannot create the folder " + inFolder);
    return false;
  }

  // Everything is unpacked into a hidden folder inside the destination first and
  // moved into place only when both archives unpacked whole.
  PKLPackScratchFolder scratch;
  if (!scratch.Make(inFolder, ".pklpack-extract", outError)) return false;
  const std::string unpacked = scratch / "out";
  if (mkdir(unpacked.c_str(), 0755) != 0) {
    outError = PKLPackErrnoMessage(unpacked);
    return false;
  }
  for (const std::string& container : {layout.resource(PKLBundleResource::informationArchive),
                                       layout.resource(PKLBundleResource::payloadArchive)}) {
    if (!Exists(container)) continue;
    const std::string decoded = scratch / "archive";
    if (!PKLPackDecodeContainer(container, decoded, outError)) return false;
    bool whole = CPKLUtil::Extract(decoded, unpacked);
    CPKLUtil::DeleteFile(decoded);
    if (!whole) {
      outError = container + ": the archive could not be unpacked";
      return false;
    }
  }

  std::vector<std::string> names;
  if (!ListNames(unpacked, names, outError)) return false;
  for (const std::string& name : names) {
    if (Exists(inFolder + "/" + name)) {
      outError = inFolder + "/" + name + " exists already";
      return false;
    }
  }
  for (const std::string& name : names) {
    const std::string from = unpacked + "/" + name, to = inFolder + "/" + name;
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
      outError = PKLPackErrnoMessage("cannot move " + name + " into " + inFolder);
      return false;
    }
  }
  return true;
}

}  // namespace veltomark_pkl
