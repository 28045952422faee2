/*
 * Opens a folder by walking its path from "/" one component at a time, checking the owner and mode
 * of each folder passed through. The walk holds a descriptor for every folder on the way, so each
 * step starts from the very folder that was checked and not from a path looked up again. Links are
 * read and their targets fed back into the same walk. The resulting object owns the last
 * descriptor, moves but keeps a single owner, and can name files by path or through that
 * descriptor.
 */
#include "PKLPlatform/PKLFolderPlace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include "PKLPlatform/PKLPath.h"

namespace veltomark_pkl {

namespace {

// Links followed in one walk at most, as the kernel allows.
constexpr int MAX_LINKS = 40;

// Empty parts vanish, so "/a//b/" gives a and b; "." and ".." are left for the walk to handle.
std::deque<std::string> Components(const std::string& inPath) {
  std::deque<std::string> out;
  std::string::size_type begin = 0;
  while (begin <= inPath.size()) {
    std::string::size_type end = inPath.find('/', begin);
    if (end == std::string::npos) end = inPath.size();
    if (end > begin) out.push_back(inPath.substr(begin, end - begin));
    begin = end + 1;
  }
  return out;
}

// The folders of one walk, from "/" down, closed when it ends.
struct Chain {
  std::vector<int> fds;
  std::vector<std::string> names;
  ~Chain() {
    for (int fd : fds) close(fd);
  }
  std::string path() const {
    std::string out;
    for (const std::string& name : names) out += "/" + name;
    return out.empty() ? "/" : out;
  }
  // names is always one shorter than fds, because "/" has no name. inDepth must therefore be at
  // least 1, which keeps the root open and both lists in step.
  void backTo(size_t inDepth) {
    while (fds.size() > inDepth) {
      close(fds.back());
      fds.pop_back();
      names.pop_back();
    }
  }
};

// Why a folder others could change is not to be walked through, or empty.
std::string Distrust(const struct stat& inInfo, uid_t inUid) {
  if (inInfo.st_uid != 0 && inInfo.st_uid != inUid) return "owned by another user";
  // The sticky bit excuses a shared folder, since there others cannot rename or delete entries
  // they do not own: mode 1777 passes, 0775 does not.
  if ((inInfo.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (inInfo.st_mode & S_ISVTX) == 0)
    return "writable by other users";
  return "";
}

}  // namespace

PKLFolderPlace::~PKLFolderPlace() {
  if (m_Fd >= 0) close(m_Fd);
}

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
PKLFolderPlace::PKLFolderPlace(PKLFolderPlace&& inOther) noexcept
    : m_Path(std::move(inOther.m_Path)), m_Fd(std::exchange(inOther.m_Fd, -1)) {}

PKLFolderPlace& PKLFolderPlace::operator=(PKLFolderPlace&& inOther) noexcept {
  if (this != &inOther) {
    if (m_Fd >= 0) close(m_Fd);
    m_Path = std::move(inOther.m_Path);
    m_Fd = std::exchange(inOther.m_Fd, -1);
  }
  return *this;
}

std::string PKLFolderPlace::pathOf(const std::string& inName) const {
  return PKLPathByAppendingComponent(m_Path, inName);
}

// Goes through the open descriptor, so it still reaches this folder after the path is renamed or
// replaced. It holds only in this process and while this object is alive.
std::string PKLFolderPlace::descriptorPathOf(const std::string& inName) const {
  return "/proc/self/fd/" + std::to_string(m_Fd) + "/" + inName;
}

std::optional<PKLFolderPlace> PKLFolderPlace::openTrusted(const std::string& inPath, uid_t inUid,
                                                          std::string& outReason) {
  if (inPath.empty() || inPath[0] != '/') {
    outReason = inPath + ": not an absolute path";
    return std::nullopt;
  }
  Chain chain;
  // Reasons are worded with chain.path(), so a folder must be on the chain before it is checked.
  // Being there also gets it closed when the check fails.
  auto check = [&](int inFd) {
    struct stat info;
    if (fstat(inFd, &info) != 0) {
      outReason = chain.path() + ": " + std::strerror(errno);
      return false;
    }
    std::string distrust = Distrust(info, inUid);
    if (!distrust.empty()) outReason = chain.path() + ": " + distrust;
    return distrust.empty();
  };
  int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) {
    outReason = std::string("/: ") + std::strerror(errno);
    return std::nullopt;
  }
  // fds[0] is "/", and fds[i] the folder names[i - 1]: a chain of real folders,
  // each inside the one before.
  chain.fds.push_back(root);
  if (!check(root)) return std::nullopt;
  std::deque<std::string> pending = Components(inPath);
  int links = 0;
  auto depth = [&] { return chain.fds.size(); };
  while (!pending.empty()) {
    std::string name = std::move(pending.front());
    pending.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      // Steps back to the folder already held instead of opening "..", and stays put at "/". After
      // a link the parent is that of the target: with /a/l leading to /b/c, /a/l/.. is /b.
      if (depth() > 1) chain.backTo(depth() - 1);
      continue;
    }
    // O_PATH with O_NOFOLLOW opens a link itself, so the type test and the reading of the target
    // below concern the same object.
    int fd = openat(chain.fds.back(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    const std::string where = PKLPathByAppendingComponent(chain.path(), name);
    if (fd < 0) {
      outReason = where + ": " + std::strerror(errno);
      return std::nullopt;
    }
    struct stat info;
    if (fstat(fd, &info) != 0) {
      outReason = where + ": " + std::strerror(errno);
      close(fd);
      return std::nullopt;
    }
    if (S_ISLNK(info.st_mode)) {
      // The link lies in a folder already found trustworthy, so nobody else can
      // change it; its target is walked, and checked, like the rest.
      std::string target(static_cast<size_t>(info.st_size) + 1, '\0');
      ssize_t length = readlinkat(fd, "", target.data(), target.size());
      close(fd);
      if (++links > MAX_LINKS || length < 0 || static_cast<size_t>(length) >= target.size()) {
        outReason = where + ": " + std::strerror(length < 0 ? errno : ELOOP);
        return std::nullopt;
      }
      target.resize(static_cast<size_t>(length));
      std::deque<std::string> more = Components(target);
      // The target's parts go before what is left of the path. For /a/l/d with l leading to ../b,
      // the walk goes on with "..", b, d and ends at /b/d.
      pending.insert(pending.begin(), more.begin(), more.end());
      if (!target.empty() && target[0] == '/') chain.backTo(1);
      continue;
    }
    if (!S_ISDIR(info.st_mode)) {
      close(fd);
      outReason = where + ": not a folder";
      return std::nullopt;
    }
    chain.fds.push_back(fd);
    chain.names.push_back(name);
    if (!check(fd)) return std::nullopt;
  }
  // Taken off the chain so that its destructor closes only the parent folders. The stored path is
  // the one asked for, with its links unresolved.
  int fd = chain.fds.back();
  chain.fds.pop_back();
  return PKLFolderPlace(inPath, fd);
}

}  // namespace veltomark_pkl
