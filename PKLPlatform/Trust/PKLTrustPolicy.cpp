#include "PKLPlatform/Trust/PKLTrustPolicy.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "PKLPlatform/Places/PKLFolderPlace.h"
#include "PKLStandard/Linux/crypto/CKeyText.h"
#include "PKLStandard/Linux/io/CPath.h"
#include "PKLStandard/Linux/io/CReadWholeFile.h"
#include "PKLStandard/Linux/io/CUniqueFd.h"

namespace veltomark_pkl {

namespace {

// The largest policy file read; a list of keys is a few KiB.
constexpr off_t kLargestFile = 1 << 20;

bool IsAbsolute(const std::optional<std::string>& inPath) {
  return inPath && !inPath->empty() && (*inPath)[0] == '/';
}

std::optional<std::string> Variable(const char* inName) {
  const char* value = std::getenv(inName);
  if (!value) return std::nullopt;
  return std::string(value);
}

// Owned by the user (or root) and writable by nobody else.
bool HeldByUser(const struct stat& inInfo, uid_t inUid) {
  return (inInfo.st_uid == inUid || inInfo.st_uid == 0) && (inInfo.st_mode & 022) == 0;
}

PKLTrustPolicy Unsafe(PKLTrustPolicy inPolicy, CFailure inFailure) {
  inPolicy.state = PKLTrustPolicy::State::unsafe;
  inPolicy.failure = std::move(inFailure);
  inPolicy.keys.clear();
  return inPolicy;
}

// A call on inPath failed with errno.
CFailure Failed(const std::string& inPath) {
  return CFailure(CFailureKind::system, errno, inPath);
}

// inPath cannot be relied on, for inWhy.
CFailure Distrusted(const std::string& inPath, std::string inWhy) {
  return CFailure(CFailureKind::system, 0, inPath, std::move(inWhy));
}

}  // namespace

bool PKLTrustPolicy::trusts(const CEd25519PublicKey& inKey) const {
  return state == State::enforced && std::find(keys.begin(), keys.end(), inKey) != keys.end();
}

std::optional<std::string> PKLTrustedKeysPath(const std::optional<std::string>& inXdgConfigHome,
                                              const std::optional<std::string>& inHome) {
  std::string base;
  if (IsAbsolute(inXdgConfigHome))
    base = *inXdgConfigHome;
  else if (IsAbsolute(inHome))
    base = PKLPathByAppendingComponent(*inHome, ".config");
  else
    return std::nullopt;
  return PKLPathByAppendingComponent(PKLPathByAppendingComponent(base, "veltopkl"), "trusted-keys");
}

PKLTrustPolicy PKLReadTrustPolicy(const std::string& inPath, uid_t inUid) {
  PKLTrustPolicy policy;
  policy.path = inPath;
  // The way to the file is walked as the working folder's is: a folder on it that
  // another user could change (rename a parent away, put a file in the place of a
  // folder) makes the policy unsafe, whether or not the file is there now. Only a part
  // that is missing in a folder nobody else may change means that there is no policy.
  CResult<PKLFolderPlace> folder =
      PKLFolderPlace::openTrusted(PKLPathDeletingLastComponent(inPath), inUid);
  if (!folder) return folder.failure().error == ENOENT ? policy : Unsafe(policy, folder.failure());
  CUniqueFd fd(openat(folder->descriptor(), PKLPathLastComponent(inPath).c_str(),
                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.IsValid()) {
    if (errno == ENOENT) return policy;
    if (errno == ELOOP)
      return Unsafe(policy, CFailure(CFailureKind::system, ELOOP, inPath, "is a symbolic link"));
    return Unsafe(policy, Failed(inPath));
  }
  struct stat folderInfo, info;
  if (fstat(folder->descriptor(), &folderInfo) != 0 || fstat(fd.Get(), &info) != 0)
    return Unsafe(policy, Failed(inPath));
  if (!S_ISREG(info.st_mode)) return Unsafe(policy, Distrusted(inPath, "not a plain file"));
  if (info.st_uid != inUid) return Unsafe(policy, Distrusted(inPath, "owned by another user"));
  if ((info.st_mode & 022) != 0)
    return Unsafe(policy, Distrusted(inPath, "writable by other users"));
  if (!HeldByUser(folderInfo, inUid))
    return Unsafe(policy, Distrusted(folder->path(), "other users may replace the file in it"));
  if (info.st_size > kLargestFile)
    return Unsafe(policy, Distrusted(inPath, "too large for a key list"));

  std::optional<std::string> text = ReadWholeDescriptor(fd.Get());
  if (!text) return Unsafe(policy, Failed(inPath));
  CTrustedKeyList list = CParseTrustedKeys(*text);
  if (!list.malformedLines.empty())
    return Unsafe(policy, Distrusted(inPath, "line " + std::to_string(list.malformedLines.front()) +
                                                 " is not a public key"));
  policy.keys = std::move(list.keys);
  if (!policy.keys.empty()) policy.state = PKLTrustPolicy::State::enforced;
  return policy;
}

PKLTrustPolicy PKLCurrentTrustPolicy() {
  const uid_t uid = geteuid();
  std::optional<std::string> home = Variable("HOME");
  if (!IsAbsolute(home)) {
    if (const passwd* entry = getpwuid(uid); entry && entry->pw_dir) home = entry->pw_dir;
  }
  std::optional<std::string> path = PKLTrustedKeysPath(Variable("XDG_CONFIG_HOME"), home);
  if (!path) return PKLTrustPolicy();
  return PKLReadTrustPolicy(*path, uid);
}

std::optional<std::string> PKLTrustRefusal(const PKLTrustPolicy& inPolicy,
                                           const PKLBundleVerification& inVerification) {
  switch (inPolicy.state) {
    case PKLTrustPolicy::State::absent:
      return std::nullopt;
    case PKLTrustPolicy::State::unsafe:
      return "policy file unsafe";
    case PKLTrustPolicy::State::enforced:
      break;
  }
  // A bundle that cannot be read whole, or that claims a signature it does not carry,
  // was altered (or damaged) whatever it was made as; only a whole absence of any
  // signature is "unsigned".
  if (inVerification.damaged) return "altered";
  if (inVerification.signature == PKLBundleVerification::Signature::none) return "unsigned";
  if (inVerification.signer && !inPolicy.trusts(*inVerification.signer)) return "unknown signer";
  if (!inVerification.whole() || !inVerification.signer) return "altered";
  return std::nullopt;
}

}  // namespace veltomark_pkl
