#include "tools/pklpack/PKLPackTreeMirror.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "tools/pklpack/PKLPackSystemError.h"

namespace veltomark_pkl {

namespace {

struct FileDescriptor {
  int fd = -1;
  explicit FileDescriptor(int inFd) : fd(inFd) {}
  ~FileDescriptor() {
    if (fd >= 0) close(fd);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
};

// Extended attributes go with the copy where the target allows them; a file system
// without them, or a name space reserved to the administrator, is not an error.
void CopyExtendedAttributes(int inSource, int inDestination) {
  ssize_t length = flistxattr(inSource, nullptr, 0);
  if (length <= 0) return;
  std::vector<char> names(static_cast<std::size_t>(length));
  length = flistxattr(inSource, names.data(), names.size());
  if (length <= 0) return;
  for (std::size_t at = 0; at < static_cast<std::size_t>(length);) {
    const char* name = names.data() + at;
    at += std::char_traits<char>::length(name) + 1;
    ssize_t size = fgetxattr(inSource, name, nullptr, 0);
    if (size < 0) continue;
    std::vector<char> value(static_cast<std::size_t>(size));
    size = fgetxattr(inSource, name, value.data(), value.size());
    if (size >= 0) fsetxattr(inDestination, name, value.data(), static_cast<std::size_t>(size), 0);
  }
}

bool CopyBytes(int inSource, int inDestination) {
  if (ioctl(inDestination, FICLONE, inSource) == 0) return true;
  for (;;) {
    ssize_t copied = copy_file_range(inSource, nullptr, inDestination, nullptr, 1 << 30, 0);
    if (copied == 0) return true;
    if (copied > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    break;
  }
  // Fallback for file systems without copy_file_range: plain reads and writes from
  // wherever the attempts above stopped.
  std::vector<char> buffer(1 << 20);
  for (;;) {
    ssize_t got = read(inSource, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    for (ssize_t put = 0; put < got;) {
      ssize_t n = write(inDestination, buffer.data() + put, static_cast<std::size_t>(got - put));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      put += n;
    }
  }
}

class Mirror {
 public:
  Mirror(const PKLPackTreeMirrorOptions& inOptions, std::string& outError)
      : m_Options(inOptions), m_Error(outError) {}

  // Copies the entry inName of the folder inSourceDir (shown as inSourcePath) into
  // inDestinationDir.
  bool Entry(int inSourceDir, int inDestinationDir, const char* inName,
             const std::string& inSourcePath) {
    struct stat st;
    if (fstatat(inSourceDir, inName, &st, AT_SYMLINK_NOFOLLOW) != 0)
      return Fail(PKLPackErrnoMessage(inSourcePath));
    if (S_ISDIR(st.st_mode)) return Folder(inSourceDir, inDestinationDir, inName, inSourcePath, st);
    if (S_ISLNK(st.st_mode)) return Link(inSourceDir, inDestinationDir, inName, inSourcePath, st);
    if (S_ISREG(st.st_mode)) return File(inSourceDir, inDestinationDir, inName, inSourcePath, st);
    return Fail(inSourcePath + ": not a file, folder or symbolic link");
  }

  bool Root(const std::string& inSource, const std::string& inDestination) {
    FileDescriptor source(open(inSource.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (source.fd < 0) return Fail(PKLPackErrnoMessage(inSource));
    struct stat st;
    if (fstat(source.fd, &st) != 0) return Fail(PKLPackErrnoMessage(inSource));
    if (mkdir(inDestination.c_str(), 0700) != 0) return Fail(PKLPackErrnoMessage(inDestination));
    FileDescriptor destination(open(inDestination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (destination.fd < 0) return Fail(PKLPackErrnoMessage(inDestination));
    return Contents(source.fd, destination.fd, inSource) &&
           FinishFolder(source.fd, destination.fd, inDestination, st);
  }

 private:
  bool Fail(const std::string& inMessage) {
    m_Error = inMessage;
    return false;
  }

  bool Contents(int inSource, int inDestination, const std::string& inSourcePath) {
    int listed = dup(inSource);
    if (listed < 0) return Fail(PKLPackErrnoMessage(inSourcePath));
    std::unique_ptr<DIR, int (*)(DIR*)> dir(fdopendir(listed), closedir);
    if (!dir) {
      close(listed);
      return Fail(PKLPackErrnoMessage(inSourcePath));
    }
    std::vector<std::string> names;
    errno = 0;
    while (dirent* entry = readdir(dir.get())) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    if (errno != 0) return Fail(PKLPackErrnoMessage(inSourcePath));
    for (const std::string& name : names)
      if (!Entry(inSource, inDestination, name.c_str(), inSourcePath + "/" + name)) return false;
    return true;
  }

  // Mode, extended attributes and times last, so that writing the content neither
  // needs permission the final mode withholds nor changes the time again.
  bool FinishFolder(int inSource, int inDestination, const std::string& inDestinationPath,
                    const struct stat& inStat) {
    CopyExtendedAttributes(inSource, inDestination);
    if (fchmod(inDestination, inStat.st_mode & 07777) != 0)
      return Fail(PKLPackErrnoMessage(inDestinationPath));
    const timespec times[2] = {inStat.st_atim, inStat.st_mtim};
    if (futimens(inDestination, times) != 0) return Fail(PKLPackErrnoMessage(inDestinationPath));
    return true;
  }

  bool Folder(int inSourceDir, int inDestinationDir, const char* inName,
              const std::string& inSourcePath, const struct stat& inStat) {
    if (m_Options.skip && inStat.st_dev == m_Options.skipDevice &&
        inStat.st_ino == m_Options.skipInode)
      return true;
    FileDescriptor source(
        openat(inSourceDir, inName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (source.fd < 0) return Fail(PKLPackErrnoMessage(inSourcePath));
    if (mkdirat(inDestinationDir, inName, 0700) != 0)
      return Fail(PKLPackErrnoMessage("copy of " + inSourcePath));
    FileDescriptor destination(
        openat(inDestinationDir, inName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (destination.fd < 0) return Fail(PKLPackErrnoMessage("copy of " + inSourcePath));
    return Contents(source.fd, destination.fd, inSourcePath) &&
           FinishFolder(source.fd, destination.fd, "copy of " + inSourcePath, inStat);
  }

  bool Link(int inSourceDir, int inDestinationDir, const char* inName,
            const std::string& inSourcePath, const struct stat& inStat) {
    std::vector<char> target(static_cast<std::size_t>(inStat.st_size) + 2);
    ssize_t length;
    for (;;) {
      length = readlinkat(inSourceDir, inName, target.data(), target.size());
      if (length < 0) return Fail(PKLPackErrnoMessage(inSourcePath));
      if (static_cast<std::size_t>(length) < target.size()) break;
      target.resize(target.size() * 2);
    }
    target[static_cast<std::size_t>(length)] = '\0';
    if (symlinkat(target.data(), inDestinationDir, inName) != 0)
      return Fail(PKLPackErrnoMessage("copy of " + inSourcePath));
    const timespec times[2] = {inStat.st_atim, inStat.st_mtim};
    utimensat(inDestinationDir, inName, times, AT_SYMLINK_NOFOLLOW);
    return true;
  }

  bool File(int inSourceDir, int inDestinationDir, const char* inName,
            const std::string& inSourcePath, const struct stat& inStat) {
    if (m_Options.hardLinks && linkat(inSourceDir, inName, inDestinationDir, inName, 0) == 0)
      return true;
    FileDescriptor source(openat(inSourceDir, inName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (source.fd < 0) return Fail(PKLPackErrnoMessage(inSourcePath));
    FileDescriptor destination(openat(inDestinationDir, inName,
                                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (destination.fd < 0) return Fail(PKLPackErrnoMessage("copy of " + inSourcePath));
    if (!CopyBytes(source.fd, destination.fd)) return Fail(PKLPackErrnoMessage(inSourcePath));
    CopyExtendedAttributes(source.fd, destination.fd);
    const timespec times[2] = {inStat.st_atim, inStat.st_mtim};
    if (fchmod(destination.fd, inStat.st_mode & 07777) != 0 || futimens(destination.fd, times) != 0)
      return Fail(PKLPackErrnoMessage("copy of " + inSourcePath));
    return true;
  }

  const PKLPackTreeMirrorOptions& m_Options;
  std::string& m_Error;
};

// Removes the entry inName of the folder inParent. A folder is opened without
// following links (O_NOFOLLOW), and made writable and searchable before its entries
// go; files are only unlinked.
void RemoveEntry(int inParent, const char* inName) {
  struct stat st;
  if (fstatat(inParent, inName, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    unlinkat(inParent, inName, 0);
    return;
  }
  if ((st.st_mode & 0700) != 0700) fchmodat(inParent, inName, 0700, 0);
  FileDescriptor folder(openat(inParent, inName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.fd < 0) return;
  int listed = dup(folder.fd);
  if (listed >= 0) {
    if (DIR* dir = fdopendir(listed)) {
      std::vector<std::string> names;
      while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      closedir(dir);
      for (const std::string& name : names) RemoveEntry(folder.fd, name.c_str());
    } else {
      close(listed);
    }
  }
  unlinkat(inParent, inName, AT_REMOVEDIR);
}

}  // namespace

void PKLPackRemoveTree(const std::string& inPath) {
  RemoveEntry(AT_FDCWD, inPath.c_str());
}

bool PKLPackMirrorTree(const std::string& inSource, const std::string& inDestination,
                       const PKLPackTreeMirrorOptions& inOptions, std::string& outError) {
  return Mirror(inOptions, outError).Root(inSource, inDestination);
}

bool PKLPackCopyFile(const std::string& inSource, const std::string& inDestination, mode_t inMode,
                     std::string& outError) {
  FileDescriptor source(open(inSource.c_str(), O_RDONLY | O_CLOEXEC));
  if (source.fd < 0) {
    outError = PKLPackErrnoMessage(inSource);
    return false;
  }
  FileDescriptor destination(
      open(inDestination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (destination.fd < 0) {
    outError = PKLPackErrnoMessage(inDestination);
    return false;
  }
  if (!CopyBytes(source.fd, destination.fd)) {
    outError = PKLPackErrnoMessage("cannot copy " + inSource);
    return false;
  }
  if (fchmod(destination.fd, inMode) != 0) {
    outError = PKLPackErrnoMessage(inDestination);
    return false;
  }
  return true;
}

}  // namespace veltomark_pkl
