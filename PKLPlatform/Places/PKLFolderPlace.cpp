#include "PKLPlatform/Places/PKLFolderPlace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include "PKLStandard/Linux/io/CPath.h"

namespace veltomark_pkl {

namespace {

// Links followed in one walk at most, as the kernel allows.
constexpr int MAX_LINKS = 40;

// The folders of one walk, from "/" down, closed when it ends.
struct Chain {
  std::vector<CUniqueFd> fds;
  std::vector<std::string> names;
  std::string path() const {
    std::string out;
    for (const std::string& name : names) out += "/" + name;
    return out.empty() ? "/" : out;
  }
  void backTo(size_t inDepth) {
    while (fds.size() > inDepth) {
      fds.pop_back();
      names.pop_back();
    }
  }
};

// Why a folder others could change is not to be walked through, or empty.
std::string Distrust(const struct stat& inInfo, uid_t inUid) {
  if (inInfo.st_uid != 0 && inInfo.st_uid != inUid) return "owned by another user";
  if ((inInfo.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (inInfo.st_mode & S_ISVTX) == 0)
    return "writable by other users";
  return "";
}

}  // namespace

std::string PKLFolderPlace::pathOf(const std::string& inName) const {
  return PKLPathByAppendingComponent(m_Path, inName);
}

std::string PKLFolderPlace::descriptorPathOf(const std::string& inName) const {
  // Without /proc the checked path is the next best: nobody else can change it.
  const std::string folder = "/proc/self/fd/" + std::to_string(m_Fd.Get());
  struct stat info;
  if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return pathOf(inName);
  return folder + "/" + inName;
}

CResult<PKLFolderPlace> PKLFolderPlace::openTrusted(const std::string& inPath, uid_t inUid) {
  auto failed = [](const std::string& inWhere, int inErrno) {
    return CFailure(CFailureKind::system, inErrno, inWhere);
  };
  auto refused = [](const std::string& inWhere, std::string inWhy) {
    return CFailure(CFailureKind::system, 0, inWhere, std::move(inWhy));
  };
  if (inPath.empty() || inPath[0] != '/') return refused(inPath, "not an absolute path");
  Chain chain;
  auto check = [&](int inFd) -> std::optional<CFailure> {
    struct stat info;
    if (fstat(inFd, &info) != 0) return failed(chain.path(), errno);
    std::string distrust = Distrust(info, inUid);
    if (!distrust.empty()) return refused(chain.path(), distrust);
    return std::nullopt;
  };
  CUniqueFd root(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root.IsValid()) return failed("/", errno);
  // fds[0] is "/", and fds[i] the folder names[i - 1]: a chain of real folders,
  // each inside the one before.
  chain.fds.push_back(std::move(root));
  if (std::optional<CFailure> failure = check(chain.fds.back().Get())) return *failure;
  std::vector<std::string> first = PKLPathComponents(inPath);
  std::deque<std::string> pending(first.begin(), first.end());
  int links = 0;
  auto depth = [&] { return chain.fds.size(); };
  while (!pending.empty()) {
    std::string name = std::move(pending.front());
    pending.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      if (depth() > 1) chain.backTo(depth() - 1);
      continue;
    }
    CUniqueFd fd(openat(chain.fds.back().Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    const std::string where = PKLPathByAppendingComponent(chain.path(), name);
    struct stat info;
    if (!fd.IsValid() || fstat(fd.Get(), &info) != 0) return failed(where, errno);
    if (S_ISLNK(info.st_mode)) {
      // The link lies in a folder found trustworthy; in a sticky one, a link another
      // user made is theirs to replace at any time, so only root's and the user's own
      // are followed. The target is walked, and checked, like the rest.
      if (info.st_uid != 0 && info.st_uid != inUid)
        return refused(where, "a link owned by another user");
      std::string target(static_cast<size_t>(info.st_size) + 1, '\0');
      ssize_t length = readlinkat(fd.Get(), "", target.data(), target.size());
      if (++links > MAX_LINKS || length < 0 || static_cast<size_t>(length) >= target.size())
        return failed(where, length < 0 ? errno : ELOOP);
      target.resize(static_cast<size_t>(length));
      std::vector<std::string> more = PKLPathComponents(target);
      pending.insert(pending.begin(), more.begin(), more.end());
      if (!target.empty() && target[0] == '/') chain.backTo(1);
      continue;
    }
    if (!S_ISDIR(info.st_mode))
      return CFailure(CFailureKind::system, ENOTDIR, where, "not a folder");
    chain.fds.push_back(std::move(fd));
    chain.names.push_back(name);
    if (std::optional<CFailure> failure = check(chain.fds.back().Get())) return *failure;
  }
  return PKLFolderPlace(inPath, chain.fds.back().Release());
}

}  // namespace veltomark_pkl
