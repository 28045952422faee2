// pklpack extract: both archives of a bundle unpacked into a folder, nothing run.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "PKLPlatform/Bundle/PKLOpenBundle.h"
#include "PKLStandard/Linux/archive/CArchiveOperations.h"
#include "PKLStandard/Linux/archive/CContainerReader.h"
#include "PKLStandard/Linux/io/CMakeFolders.h"
#include "PKLStandard/Linux/io/CPath.h"
#include "tools/pklpack/PKLPackCommands.h"
#include "tools/pklpack/PKLPackFailure.h"
#include "tools/pklpack/PKLPackOpenResource.h"
#include "tools/pklpack/PKLPackScratchFolder.h"

namespace veltomark_pkl {

namespace {

CResult<std::vector<std::string>> ListNames(const std::string& inFolder) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(inFolder.c_str()), closedir);
  if (!dir) return CFailure(CFailureKind::system, errno, inFolder);
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  return names;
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

// A failed unpacking of the archive inContainer, with the hidden unpacking folder
// named as the destination the user gave.
PKLPackFailure UnpackFailure(const std::string& inContainer, CFailure inFailure,
                             const std::string& inUnpacked, const std::string& inFolder) {
  if (inFailure.context.rfind(inUnpacked, 0) == 0)
    inFailure.context = inFolder + inFailure.context.substr(inUnpacked.size());
  return PKLPackFailure(inContainer, std::move(inFailure));
}

std::optional<PKLPackFailure> ExtractInto(const PKLBundle& inBundle, const std::string& inFolder) {
  // Everything is unpacked into a hidden folder inside the destination first and
  // moved into place only when both archives unpacked whole.
  PKLPackScratchFolder scratch;
  if (std::optional<CFailure> failure = scratch.Make(inFolder, ".pklpack-extract")) return failure;
  const std::string unpacked = scratch / "out";
  if (mkdir(unpacked.c_str(), 0755) != 0) return CFailure(CFailureKind::system, errno, unpacked);
  // Each archive is read in place and brings only its own folder.
  for (const PKLBundleArchive& archive : inBundle.archives()) {
    const std::string& container = archive.label;
    CResult<std::optional<PKLBundleFileRange>> opened =
        PKLPackOpenResource(inBundle, archive.resource);
    if (!opened) return PKLPackFailure(container, opened.failure());
    if (!*opened) continue;
    const PKLBundleFileRange& range = **opened;
    CFailure failure;
    if (!ExtractArchive(CContainerReader(range.fd.Get(), range.offset, range.length), unpacked,
                        CArchiveRules{container, archive.topFolder}, nullptr, failure))
      return UnpackFailure(container, failure, unpacked, inFolder);
  }

  CResult<std::vector<std::string>> names = ListNames(unpacked);
  if (!names) return names.failure();
  for (const std::string& name : *names)
    if (PKLEntryExists(inFolder + "/" + name))
      return PKLPackBadInput(inFolder + "/" + name + " exists already");
  for (const std::string& name : *names) {
    const std::string from = unpacked + "/" + name, to = inFolder + "/" + name;
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
      return CFailure(CFailureKind::system, errno, "cannot move " + name + " into " + inFolder);
  }
  return std::nullopt;
}

}  // namespace

std::optional<PKLPackFailure> PKLPackExtract(const PKLPackArguments& inArguments, std::ostream&) {
  const std::string& inBundle = inArguments.operands.at(0);
  const std::string& inFolder = inArguments.operands.at(1);
  CResult<std::unique_ptr<PKLBundle>> bundle = PKLOpenGivenBundle(inBundle, false);
  if (!bundle) return bundle.failure();
  const std::vector<std::string> made = MissingFolders(inFolder);
  std::optional<PKLPackFailure> failure;
  if (!MakeFolders(inFolder))
    failure = CFailure(CFailureKind::system, errno, "cannot create the folder " + inFolder);
  else
    failure = ExtractInto(**bundle, inFolder);
  // The scratch folder is gone by now; the folders made for it go too when empty.
  if (failure)
    for (const std::string& folder : made) rmdir(folder.c_str());
  return failure;
}

}  // namespace veltomark_pkl
