#include "PKLPlatform/Bundle/PKLOneFileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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

// "inWhat: <description of errno>", read at the time of the call.
std::string ErrnoText(const std::string& inWhat) {
  return inWhat + ": " + std::strerror(errno);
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
bool CollectMembers(const std::string& inPath, const std::string& inName,
                    const struct stat& inSkipped, std::vector<TarMember>& ioMembers,
                    std::string& outError) {
  ioMembers.push_back({inName, inPath, true});
  CUniqueFd folder(open(inPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  std::optional<std::vector<CFolderEntry>> entries;
  if (!folder.IsValid() || !(entries = ReadFolderEntries(folder.Get()))) {
    outError = ErrnoText(inPath);
    return false;
  }
  for (const CFolderEntry& entry : *entries) {
    const std::string& name = entry.name;
    const std::string path = PKLPathByAppendingComponent(inPath, name);
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) {
      outError = ErrnoText(path);
      return false;
    }
    if (info.st_dev == inSkipped.st_dev && info.st_ino == inSkipped.st_ino) continue;
    if (S_ISDIR(info.st_mode)) {
      if (!CollectMembers(path, inName + "/" + name, inSkipped, ioMembers, outError)) return false;
    } else if (S_ISREG(info.st_mode)) {
      ioMembers.push_back({inName + "/" + name, path, false});
    } else {
      outError = path + ": only folders and plain files have a place in a one-file bundle";
      return false;
    }
  }
  return true;
}

// The tar of inContents (as "Contents", without inSkipped) written at inFd's position,
// exactly in the form PKLOneFileTar.h gives, so that a reader can require every byte.
bool WriteTar(int inFd, const std::string& inContents, const struct stat& inSkipped,
              std::string& outError) {
  std::vector<TarMember> members;
  if (!CollectMembers(inContents, PKLBundleLayout::kContents, inSkipped, members, outError))
    return false;
  std::sort(members.begin(), members.end(),
            [](const TarMember& inA, const TarMember& inB) { return inA.name < inB.name; });
  const std::string zeros(kPKLOneFileTarEnd, '\0');
  for (const TarMember& member : members) {
    std::uint64_t size = 0;
    CUniqueFd file;
    if (!member.folder && !(file = OpenRegularFile(member.path, size)).IsValid()) {
      outError = ErrnoText(member.path);
      return false;
    }
    if (!WriteAll(inFd, PKLOneFileTarHeaders(member.name, member.folder, size)) ||
        (file.IsValid() && CopyBytes(file.Get(), 0, size, inFd) != size) ||
        !WriteAll(inFd, zeros.data(), PKLOneFileTarPadding(size))) {
      outError = ErrnoText("cannot write the tar of " + inContents);
      return false;
    }
  }
  if (!WriteAll(inFd, zeros.data(), zeros.size())) {
    outError = ErrnoText("cannot write the tar of " + inContents);
    return false;
  }
  return true;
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

bool CopyInto(int inFrom, std::uint64_t inOffset, std::uint64_t inLength, const std::string& inPath,
              mode_t inMode, std::string& outError) {
  CUniqueFd to = NewFile(inPath, inMode);
  if (!to.IsValid()) {
    outError = ErrnoText("cannot create " + inPath);
    return false;
  }
  if (CopyBytes(inFrom, inOffset, inLength, to.Get()) != inLength || close(to.Release()) != 0) {
    outError = ErrnoText("cannot write " + inPath);
    return false;
  }
  return true;
}

}  // namespace

bool PKLWriteFolderBundle(const std::string& inFile, const std::string& inFolder,
                          const std::string& inExecutable, std::string& outError) {
  std::uint64_t size = 0;
  CUniqueFd fd = OpenRegularFile(inFile, size);
  if (!fd.IsValid()) {
    outError = ErrnoText(inFile);
    return false;
  }
  std::string reason;
  std::optional<PKLOneFileIndex> index =
      PKLOneFileIndex::read(CFileRange(fd.Get(), 0, size), reason);
  if (!index) {
    outError = inFile + ": " + reason;
    return false;
  }
  PKLBundleLayout layout(inFolder);
  if (mkdir(inFolder.c_str(), 0777) != 0 || !MakeFolders(layout.macOS())) {
    outError = ErrnoText("cannot create " + layout.macOS());
    return false;
  }
  for (const auto& [name, member] : index->members()) {
    if (!IsFolderName(name)) {
      outError = inFile + ": the member " + name + " has no place in a bundle folder";
      return false;
    }
    const std::string path = PKLPathByAppendingComponent(inFolder, name);
    if (member.folder) {
      if (!MakeFolders(path)) {
        outError = ErrnoText("cannot create " + path);
        return false;
      }
      continue;
    }
    if (!MakeFolders(path.substr(0, path.rfind('/'))) ||
        !CopyInto(fd.Get(), member.offset, member.length, path, member.mode & 0777, outError)) {
      if (outError.empty()) outError = ErrnoText("cannot create the folder of " + path);
      return false;
    }
  }
  if (!CopyInto(fd.Get(), 0, index->trailer().tarOffset, layout.executable(inExecutable), 0755,
                outError))
    return false;
  if (symlink(PKLBundleLayout::openerTarget(inExecutable).c_str(),
              layout.opener(inExecutable).c_str()) != 0) {
    outError = ErrnoText(layout.opener(inExecutable));
    return false;
  }
  return true;
}

bool PKLWriteOneFile(const std::string& inFolder, const std::string& inLauncher,
                     const std::string& inFile, std::string& outError) {
  PKLBundleLayout layout(inFolder);
  struct stat macOS;
  if (lstat(layout.macOS().c_str(), &macOS) != 0) macOS = {};
  std::uint64_t launcherSize = 0;
  CUniqueFd launcher = OpenRegularFile(inLauncher, launcherSize);
  if (!launcher.IsValid()) {
    outError = ErrnoText(inLauncher);
    return false;
  }
  CUniqueFd file = NewFile(inFile, 0755);
  if (!file.IsValid()) {
    outError = ErrnoText("cannot create " + inFile);
    return false;
  }
  auto fail = [&](const std::string& inError) {
    outError = inError;
    unlink(inFile.c_str());
    return false;
  };
  if (CopyBytes(launcher.Get(), 0, launcherSize, file.Get()) != launcherSize)
    return fail(ErrnoText("cannot write " + inFile));
  PKLOneFileTrailer trailer;
  trailer.tarOffset = launcherSize;
  std::string error;
  if (!WriteTar(file.Get(), layout.contents(), macOS, error)) return fail(error);
  off_t end = lseek(file.Get(), 0, SEEK_CUR);
  if (end < 0) return fail(ErrnoText(inFile));
  trailer.tarLength = static_cast<std::uint64_t>(end) - launcherSize;
  const auto bytes = trailer.encode();
  if (!WriteAll(file.Get(), bytes.data(), bytes.size()) || close(file.Release()) != 0)
    return fail(ErrnoText("cannot write " + inFile));
  return true;
}

}  // namespace veltomark_pkl
