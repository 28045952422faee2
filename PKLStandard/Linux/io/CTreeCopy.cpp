/*
 * Copies one item and, for a folder, what lies below it, depth first. Item looks at the type and
 * hands over to File, Link or Folder, and Folder calls Item again for each entry, relative to its
 * two open descriptors. Files and folders are created with owner-only modes, filled, and then
 * given their final attributes by Finish. The first failure is recorded in the shared failure
 * record and passed up as false through each level.
 */
#include "PKLStandard/Linux/io/CTreeCopy.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "PKLStandard/Linux/io/CByteCopy.h"
#include "PKLStandard/Linux/io/CFolderEntries.h"
#include "PKLStandard/Linux/io/CPath.h"
#include "PKLStandard/Linux/io/CUniqueFd.h"

namespace veltomark_pkl {

namespace {

// Best effort: an attribute that cannot be read or set is passed over. The list and each value are
// fetched twice, first for the size and then for the bytes.
void CopyExtendedAttributes(int inSource, int inDestination) {
  ssize_t length = flistxattr(inSource, nullptr, 0);
  if (length <= 0) return;
  std::vector<char> names(static_cast<std::size_t>(length));
  length = flistxattr(inSource, names.data(), names.size());
  if (length <= 0) return;
  for (std::size_t at = 0; at < static_cast<std::size_t>(length);) {
    const char* name = names.data() + at;
    // Names are NUL-terminated one after another; moving on before the reads keeps the continue
    // below from meeting the same name again.
    at += std::char_traits<char>::length(name) + 1;
    ssize_t size = fgetxattr(inSource, name, nullptr, 0);
    if (size < 0) continue;
    std::vector<char> value(static_cast<std::size_t>(size));
    size = fgetxattr(inSource, name, value.data(), value.size());
    if (size >= 0) fsetxattr(inDestination, name, value.data(), static_cast<std::size_t>(size), 0);
  }
}

// Holds references to the caller's options and failure record, so both must outlive it.
class TreeCopy {
 public:
  TreeCopy(const CTreeCopyOptions& inOptions, CTreeCopyFailure& outFailure)
      : m_Options(inOptions), m_Failure(outFailure) {}

  // inPath serves only failure reports; the system calls use the descriptor and name pairs.
  bool Item(int inFrom, const std::string& inFromName, int inTo, const std::string& inToName,
            const std::string& inPath, bool inFollow) {
    struct stat info;
    if (fstatat(inFrom, inFromName.c_str(), &info, inFollow ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
      return Fail(inPath, false);
    switch (info.st_mode & S_IFMT) {
      case S_IFREG:
        return File(inFrom, inFromName, info, inTo, inToName, inPath);
      case S_IFLNK:
        return Link(inFrom, inFromName, info, inTo, inToName, inPath);
      case S_IFDIR:
        return Folder(inFrom, inFromName, info, inTo, inToName, inPath, inFollow);
      default:
        if (!m_Options.specialFiles) {
          // No system call failed here, so EINVAL is filled in by hand instead of going through
          // Fail.
          m_Failure = {inPath, false, EINVAL, true};
          return false;
        }
        if (mknodat(inTo, inToName.c_str(), info.st_mode & (S_IFMT | 0777), info.st_rdev) != 0)
          return Fail(inPath, true);
        return true;
    }
  }

 private:
  // Reads errno, so call it directly after the failing call, before anything else can change it.
  bool Fail(const std::string& inPath, bool inAtDestination) {
    m_Failure = {inPath, inAtDestination, errno, false};
    return false;
  }

  // Without setIdBits a file of mode 04755 becomes 0755, while a folder of mode 01777 keeps its
  // sticky bit.
  mode_t FileBits(mode_t inMode) const { return inMode & (m_Options.setIdBits ? 07777 : 0777); }
  mode_t FolderBits(mode_t inMode) const { return inMode & (m_Options.setIdBits ? 07777 : 01777); }

  // Mode, extended attributes and times last, so that writing the content neither
  // needs permission the final mode withholds nor changes the time again.
  bool Finish(int inSource, int inDestination, mode_t inBits, const struct stat& inInfo,
              const std::string& inPath) {
    if (m_Options.extendedAttributes) CopyExtendedAttributes(inSource, inDestination);
    const struct timespec times[2] = {inInfo.st_atim, inInfo.st_mtim};
    bool held = fchmod(inDestination, inBits) == 0;
    // futimens stands before held in the expression, so the times are set even when fchmod was
    // refused.
    held = futimens(inDestination, times) == 0 && held;
    if (!held && m_Options.attributesMustHold) return Fail(inPath, true);
    return true;
  }

  bool File(int inFrom, const std::string& inFromName, const struct stat& inInfo, int inTo,
            const std::string& inToName, const std::string& inPath) {
    // A hard link shares the source's inode, so Finish must not run on it. Any linkat failure
    // falls through to a real copy.
    if (m_Options.hardLinks && linkat(inFrom, inFromName.c_str(), inTo, inToName.c_str(), 0) == 0)
      return true;
    CUniqueFd in(openat(inFrom, inFromName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (!in.IsValid()) return Fail(inPath, false);
    // O_EXCL makes an existing destination a failure instead of overwriting it; 0600 keeps other
    // users out until Finish sets the mode.
    CUniqueFd out(
        openat(inTo, inToName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.IsValid()) return Fail(inPath, true);
    // The kernel copy clones the blocks where the file system can (reflink).
    if (!CopyBytes(in.Get(), std::nullopt, COPY_TO_END, out.Get())) {
      // Whether the read or the write failed, errno tells: a full disk is ENOSPC.
      return Fail(inPath, true);
    }
    return Finish(in.Get(), out.Get(), FileBits(inInfo.st_mode), inInfo, inPath);
  }

  bool Link(int inFrom, const std::string& inFromName, const struct stat& inInfo, int inTo,
            const std::string& inToName, const std::string& inPath) {
    // readlinkat cuts a long target without an error, so a full buffer may mean a cut one. The
    // spare byte tells them apart: a 3-byte target in a 4-byte buffer returns 3 and is complete;
    // otherwise the buffer doubles and the read is repeated.
    std::string target(static_cast<std::size_t>(inInfo.st_size) + 1, '\0');
    for (;;) {
      ssize_t length = readlinkat(inFrom, inFromName.c_str(), target.data(), target.size());
      if (length < 0) return Fail(inPath, false);
      if (static_cast<std::size_t>(length) < target.size()) {
        target.resize(static_cast<std::size_t>(length));
        break;
      }
      target.resize(target.size() * 2);
    }
    if (symlinkat(target.c_str(), inTo, inToName.c_str()) != 0) return Fail(inPath, true);
    const struct timespec times[2] = {inInfo.st_atim, inInfo.st_mtim};
    utimensat(inTo, inToName.c_str(), times, AT_SYMLINK_NOFOLLOW);
    return true;
  }

  bool Folder(int inFrom, const std::string& inFromName, const struct stat& inInfo, int inTo,
              const std::string& inToName, const std::string& inPath, bool inFollow) {
    // Tested before mkdirat, so a skipped folder leaves no empty one behind, and counts as success
    // so that its siblings are still copied.
    if (m_Options.skip && inInfo.st_dev == m_Options.skipDevice &&
        inInfo.st_ino == m_Options.skipInode)
      return true;
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (inFollow ? 0 : O_NOFOLLOW);
    CUniqueFd in(openat(inFrom, inFromName.c_str(), flags));
    if (!in.IsValid()) return Fail(inPath, false);
    if (mkdirat(inTo, inToName.c_str(), 0700) != 0) return Fail(inPath, true);
    CUniqueFd out(openat(inTo, inToName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!out.IsValid()) return Fail(inPath, true);
    std::optional<std::vector<CFolderEntry>> entries = ReadFolderEntries(in.Get());
    if (!entries) return Fail(inPath, false);
    // Both descriptors stay open during the recursion, so each level of nesting holds two more.
    // Links are not followed here, whatever inFollow was for this folder.
    for (const CFolderEntry& entry : *entries)
      if (!Item(in.Get(), entry.name, out.Get(), entry.name,
                PKLPathByAppendingComponent(inPath, entry.name), false))
        return false;
    // Must come after the children, since creating entries changes the folder's modification time
    // and needs write permission on it.
    return Finish(in.Get(), out.Get(), FolderBits(inInfo.st_mode), inInfo, inPath);
  }

  const CTreeCopyOptions& m_Options;
  CTreeCopyFailure& m_Failure;
};

}  // namespace

bool CopyTreeAt(int inFromFolder, const std::string& inFromName, int inToFolder,
                const std::string& inToName, const CTreeCopyOptions& inOptions,
                CTreeCopyFailure& outFailure, bool inFollowTop) {
  // The source name also starts the reported path; outFailure is left untouched on success.
  return TreeCopy(inOptions, outFailure)
      .Item(inFromFolder, inFromName, inToFolder, inToName, inFromName, inFollowTop);
}

}  // namespace veltomark_pkl
