#include "PKLPlatform/Bundle/PKLOneFileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "PKLPlatform/Bundle/PKLBundleLayout.h"
#include "PKLPlatform/Bundle/PKLOneFileIndex.h"
#include "PKLPlatform/Bundle/PKLOneFileTar.h"
#include "PKLStandard/Linux/io/CByteCopy.h"
#include "PKLStandard/Linux/io/CFileRange.h"
#include "PKLStandard/Linux/io/CFolderEntries.h"
#include "PKLStandard/Linux/io/CMakeFolders.h"
#include "PKLStandard/Linux/io/CPath.h"
#include "PKLStandard/Linux/io/CWriteAll.h"

namespace veltomark_pkl {

namespace {

// The failure of a call on inPath, from errno read at the time of the call.
CFailure Failed(const std::string& inPath) {
  return CFailure(CFailureKind::system, errno != 0 ? errno : EIO, inPath);
}

CUniqueFd NewFile(const std::string& inPath, mode_t inMode) {
  return CUniqueFd(
      open(inPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, inMode));
}

// A member of the tar: its name below Contents, and the file or folder it is made of.
struct TarMember {
  std::string name;
  std::string path;
  bool folder = false;
};

// The folders and regular files of the folder inPath (named inName in the tar), but not
// inSkipped; anything else has no place in the tar.
std::optional<CFailure> CollectMembers(const std::string& inPath, const std::string& inName,
                                       const struct stat& inSkipped,
                                       std::vector<TarMember>& ioMembers) {
  ioMembers.push_back({inName, inPath, true});
  CUniqueFd folder(open(inPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  std::optional<std::vector<CFolderEntry>> entries;
  if (!folder.IsValid() || !(entries = ReadFolderEntries(folder.Get()))) return Failed(inPath);
  for (const CFolderEntry& entry : *entries) {
    const std::string& name = entry.name;
    const std::string path = PKLPathByAppendingComponent(inPath, name);
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) return Failed(path);
    if (info.st_dev == inSkipped.st_dev && info.st_ino == inSkipped.st_ino) continue;
    if (S_ISDIR(info.st_mode)) {
      if (auto failure = CollectMembers(path, inName + "/" + name, inSkipped, ioMembers))
        return failure;
    } else if (S_ISREG(info.st_mode)) {
      ioMembers.push_back({inName + "/" + name, path, false});
    } else {
      return CFailure(CFailureKind::system, 0, path,
                      "only folders and plain files have a place in a one-file bundle");
    }
  }
  return std::nullopt;
}

// The tar of inContents (as "Contents", without inSkipped) written at inFd's position,
// exactly in the form PKLOneFileTar.h gives, so that a reader can require every byte.
std::optional<CFailure> WriteTar(int inFd, const std::string& inFile, const std::string& inContents,
                                 const struct stat& inSkipped) {
  std::vector<TarMember> members;
  if (auto failure = CollectMembers(inContents, PKLBundleLayout::kContents, inSkipped, members))
    return failure;
  std::sort(members.begin(), members.end(),
            [](const TarMember& inA, const TarMember& inB) { return inA.name < inB.name; });
  const std::string zeros(kPKLOneFileTarEnd, '\0');
  for (const TarMember& member : members) {
    std::uint64_t size = 0;
    CUniqueFd file;
    if (!member.folder && !(file = OpenRegularFile(member.path, size)).IsValid())
      return Failed(member.path);
    if (!WriteAll(inFd, PKLOneFileTarHeaders(member.name, member.folder, size)) ||
        (file.IsValid() && CopyBytes(file.Get(), 0, size, inFd) != size) ||
        !WriteAll(inFd, zeros.data(), PKLOneFileTarPadding(size)))
      return Failed(inFile);
  }
  if (!WriteAll(inFd, zeros.data(), zeros.size())) return Failed(inFile);
  return std::nullopt;
}

// Whether a member's name is one the folder form may hold: Contents or below it,
// outside Contents/MacOS, with no empty, "." or ".." component.
bool IsFolderName(const std::string& inName) {
  const std::string contents = PKLBundleLayout::kContents;
  if (inName != contents && inName.rfind(contents + "/", 0) != 0) return false;
  if (inName.rfind(contents + "/" + PKLBundleLayout::kMacOS, 0) == 0) return false;
  std::string::size_type begin = 0;
  for (;;) {
    std::string::size_type slash = inName.find('/', begin);
    std::string component = inName.substr(begin, slash - begin);
    if (component.empty() || component == "." || component == "..") return false;
    if (slash == std::string::npos) return true;
    begin = slash + 1;
  }
}

std::optional<CFailure> CopyInto(int inFrom, std::uint64_t inOffset, std::uint64_t inLength,
                                 const std::string& inPath, mode_t inMode) {
  CUniqueFd to = NewFile(inPath, inMode);
  if (!to.IsValid()) return Failed(inPath);
  if (CopyBytes(inFrom, inOffset, inLength, to.Get()) != inLength || close(to.Release()) != 0)
    return Failed(inPath);
  return std::nullopt;
}

}  // namespace

std::optional<CFailure> PKLWriteFolderBundle(const std::string& inFile, const std::string& inFolder,
                                             const std::string& inExecutable) {
  std::uint64_t size = 0;
  CUniqueFd fd = OpenRegularFile(inFile, size);
  if (!fd.IsValid()) return Failed(inFile);
  CResult<PKLOneFileIndex> index = PKLOneFileIndex::read(CFileRange(fd.Get(), 0, size));
  if (!index) {
    CFailure failure = index.failure();
    failure.context = inFile;
    return failure;
  }
  PKLBundleLayout layout(inFolder);
  if (mkdir(inFolder.c_str(), 0777) != 0) return Failed(inFolder);
  if (!MakeFolders(layout.macOS())) return Failed(layout.macOS());
  for (const auto& [name, member] : index->members()) {
    if (!IsFolderName(name))
      return CFailure(CFailureKind::system, EBADMSG, inFile,
                      "the member " + name + " has no place in a bundle folder");
    const std::string path = PKLPathByAppendingComponent(inFolder, name);
    if (member.folder) {
      if (!MakeFolders(path)) return Failed(path);
      continue;
    }
    const std::string folder = path.substr(0, path.rfind('/'));
    if (!MakeFolders(folder)) return Failed(folder);
    if (auto failure = CopyInto(fd.Get(), member.offset, member.length, path, member.mode & 0777))
      return failure;
  }
  if (auto failure =
          CopyInto(fd.Get(), 0, index->trailer().tarOffset, layout.executable(inExecutable), 0755))
    return failure;
  if (symlink(PKLBundleLayout::openerTarget(inExecutable).c_str(),
              layout.opener(inExecutable).c_str()) != 0)
    return Failed(layout.opener(inExecutable));
  return std::nullopt;
}

std::optional<CFailure> PKLWriteOneFile(const std::string& inFolder, const std::string& inLauncher,
                                        const std::string& inFile) {
  PKLBundleLayout layout(inFolder);
  struct stat macOS;
  if (lstat(layout.macOS().c_str(), &macOS) != 0) macOS = {};
  std::uint64_t launcherSize = 0;
  CUniqueFd launcher = OpenRegularFile(inLauncher, launcherSize);
  if (!launcher.IsValid()) return Failed(inLauncher);
  CUniqueFd file = NewFile(inFile, 0755);
  if (!file.IsValid()) return Failed(inFile);
  auto fail = [&](CFailure inFailure) {
    unlink(inFile.c_str());
    return inFailure;
  };
  if (CopyBytes(launcher.Get(), 0, launcherSize, file.Get()) != launcherSize)
    return fail(Failed(inFile));
  PKLOneFileTrailer trailer;
  trailer.tarOffset = launcherSize;
  if (auto failure = WriteTar(file.Get(), inFile, layout.contents(), macOS)) return fail(*failure);
  off_t end = lseek(file.Get(), 0, SEEK_CUR);
  if (end < 0) return fail(Failed(inFile));
  trailer.tarLength = static_cast<std::uint64_t>(end) - launcherSize;
  const auto bytes = trailer.encode();
  if (!WriteAll(file.Get(), bytes.data(), bytes.size()) || close(file.Release()) != 0)
    return fail(Failed(inFile));
  return std::nullopt;
}

}  // namespace veltomark_pkl
