// pklpack extract: both archives of a bundle unpacked into a folder, nothing run.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "PKLStandard/Linux/archive/CArchiveOperations.h"
#include "PKLStandard/Linux/archive/CContainerReader.h"
#include "PKLStandard/Linux/io/CMakeFolders.h"
#include "PKLStandard/Linux/io/CPath.h"
#include "tools/pklpack/PKLPackCommands.h"
#include "tools/pklpack/PKLPackOpenBundle.h"
#include "tools/pklpack/PKLPackScratchFolder.h"
#include "tools/pklpack/PKLPackSystemError.h"

namespace veltomark_pkl {

namespace {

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

// The folders of inFolder's path that do not exist yet, deepest first, so that a
// failed extract can take away the empty folders it made.
std::vector<std::string> MissingFolders(const std::string& inFolder) {
  std::vector<std::string> missing;
  for (std::string at = inFolder; !at.empty() && at != "/" && !PKLEntryExists(at);
       at = at.substr(0, at.find_last_of('/'))) {
    missing.push_back(at);
    if (at.find('/') == std::string::npos) break;
  }
  return missing;
}

// The reason of a failed unpacking, with the hidden unpacking folder named as the
// destination the user gave.
std::string UnpackError(const std::string& inContainer, CFailure inFailure,
                        const std::string& inUnpacked, const std::string& inFolder) {
  if (inFailure.context.rfind(inUnpacked, 0) == 0)
    inFailure.context = inFolder + inFailure.context.substr(inUnpacked.size());
  return inContainer + ": " + inFailure.Describe(inContainer);
}

bool ExtractInto(const PKLBundle& inBundle, const std::string& inFolder, std::string& outError) {
  // Everything is unpacked into a hidden folder inside the destination first and
  // moved into place only when both archives unpacked whole.
  PKLPackScratchFolder scratch;
  if (!scratch.Make(inFolder, ".pklpack-extract", outError)) return false;
  const std::string unpacked = scratch / "out";
  if (mkdir(unpacked.c_str(), 0755) != 0) {
    outError = PKLPackErrnoMessage(unpacked);
    return false;
  }
  // Each archive is read in place and brings only its own folder.
  for (const PKLBundleArchive& archive : inBundle.archives()) {
    const std::string& container = archive.label;
    PKLBundleFileRange range;
    if (!PKLPackOpenResource(inBundle, archive.resource, range, outError)) {
      if (outError.empty()) continue;
      return false;
    }
    CFailure failure;
    if (!ExtractArchive(CContainerReader(range.fd.Get(), range.offset, range.length), unpacked,
                        CArchiveRules{container, archive.topFolder}, nullptr, failure)) {
      outError = UnpackError(container, failure, unpacked, inFolder);
      return false;
    }
  }

  std::vector<std::string> names;
  if (!ListNames(unpacked, names, outError)) return false;
  for (const std::string& name : names) {
    if (PKLEntryExists(inFolder + "/" + name)) {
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

}  // namespace

bool PKLPackExtract(const PKLPackArguments& inArguments, std::ostream&, std::string& outError) {
  const std::string& inBundle = inArguments.operands.at(0);
  const std::string& inFolder = inArguments.operands.at(1);
  std::unique_ptr<PKLBundle> bundle = PKLPackOpenBundle(inBundle, false, outError);
  if (!bundle) return false;
  const std::vector<std::string> made = MissingFolders(inFolder);
  bool done = false;
  if (!MakeFolders(inFolder))
    outError = PKLPackErrnoMessage("cannot create the folder " + inFolder);
  else
    done = ExtractInto(*bundle, inFolder, outError);
  // The scratch folder is gone by now; the folders made for it go too when empty.
  if (!done)
    for (const std::string& folder : made) rmdir(folder.c_str());
  return done;
}

}  // namespace veltomark_pkl
