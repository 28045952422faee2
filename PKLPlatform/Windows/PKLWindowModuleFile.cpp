/*
 * Yields a path from which the window module can be loaded. A folder bundle with no required
 * digest gives its own file; otherwise the bytes are copied to a new descriptor, in memory first
 * and in a private file second, and hashed on the way, so the digest compared is that of the copy.
 * The descriptor is kept in a static, and later calls that need a copy get the same one.
 */
#include "PKLPlatform/Windows/PKLWindowModuleFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "PKLPlatform/Bundle/PKLBundle.h"
#include "PKLPlatform/Places/PKLTemporaryDirectory.h"
#include "PKLStandard/Linux/crypto/CSha256.h"
#include "PKLStandard/Linux/io/CFileRange.h"
#include "PKLStandard/Linux/io/CWriteAll.h"

#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif

namespace veltomark_pkl {

namespace {

// An anonymous memory file that may be mapped executable: MFD_EXEC where the kernel
// knows it (it refuses it when memfds may not be executed), plain where it does not.
CUniqueFd ExecutableMemoryFile() {
  CUniqueFd memory(memfd_create(PKLBundleLayout::kWindowModuleName, MFD_CLOEXEC | MFD_EXEC));
  // Only EINVAL, the unknown flag, is retried; after another error the invalid descriptor sends
  // the caller on to the private file.
  if (!memory.IsValid() && errno == EINVAL)
    memory = CUniqueFd(memfd_create(PKLBundleLayout::kWindowModuleName, MFD_CLOEXEC));
  return memory;
}

// A private file in the user's temporary place, already unlinked.
CResult<CUniqueFd> PrivateFile() {
  CResult<PKLFolderPlace> place = PKLUserTemporaryDirectory(PKLTemporaryEnvironment::current());
  if (!place) return place.failure();
  const std::string name = "pklgtk-" + std::to_string(getpid()) + ".so";
  // O_EXCL makes an existing file of that name an error instead of reusing it.
  CUniqueFd file(openat(place->descriptor(), name.c_str(),
                        O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  if (!file.IsValid()) return CSystemFailure(place->pathOf(name));
  // Only the name goes; the contents last as long as the open descriptor.
  unlinkat(place->descriptor(), name.c_str(), 0);
  return file;
}

// Copies inRange into inTo, hashing the very bytes written; false with errno set.
bool CopyHashing(const PKLBundleFileRange& inRange, int inTo, CSha256Digest& outDigest) {
  const CFileRange from(inRange.fd.Get(), inRange.offset, inRange.length);
  std::vector<unsigned char> buffer(1 << 16);
  CSha256 sha;
  // Advances by what was read, so short reads are fine: 150000 bytes take at least three rounds,
  // 65536, 65536 and 18928.
  for (std::uint64_t at = 0; at < inRange.length;) {
    ssize_t got = from.ReadAt(buffer.data(), buffer.size(), at);
    if (got < 0) return false;
    // The source ended before the range did; a zero read sets no errno, so one is supplied.
    if (got == 0) {
      errno = EIO;
      return false;
    }
    sha.Update(buffer.data(), static_cast<std::size_t>(got));
    if (!WriteAll(inTo, buffer.data(), static_cast<std::size_t>(got))) return false;
    at += static_cast<std::uint64_t>(got);
  }
  outDigest = sha.Finish();
  return true;
}

}  // namespace

CResult<std::string> PKLLoadableWindowModule(const PKLBundle& inBundle,
                                             const std::optional<CSha256Digest>* inRequired) {
  if (!inBundle.isOneFile() && !inRequired)
    return PKLBundleLayout(inBundle.bundlePath()).windowModule();
  static CUniqueFd s_Module;
  if (!s_Module.IsValid()) {
    CResult<PKLBundleFileRange> opened = inBundle.openWindowModule();
    if (!opened) return opened.failure();
    PKLBundleFileRange& range = *opened;
    CFailure failure;
    for (bool memory : {true, false}) {
      CResult<CUniqueFd> file = memory ? CResult<CUniqueFd>(ExecutableMemoryFile()) : PrivateFile();
      if (!file) {
        failure = file.failure();
        continue;
      }
      if (!file->IsValid()) continue;
      CSha256Digest copied;
      if (CopyHashing(range, file->Get(), copied)) {
        // An empty optional, for a module the list lacks, equals no digest and is refused too. A
        // mismatch returns at once, without trying the second kind of file.
        if (inRequired && copied != *inRequired)
          return CFailure(CFailureKind::untrusted, EBADMSG,
                          PKLBundleLayout(inBundle.bundlePath()).windowModule(),
                          "not loaded, its bytes differ from the signed list");
        s_Module = std::move(*file);
        break;
      }
      failure = CSystemFailure("cannot copy the window module out of " + inBundle.bundlePath());
    }
    if (!s_Module.IsValid()) return failure;
  }
  return "/proc/self/fd/" + std::to_string(s_Module.Get());
}

}  // namespace veltomark_pkl
