#include "PKLPlatform/Windows/PKLWindowModuleFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "PKLPlatform/Bundle/PKLBundle.h"
#include "PKLPlatform/Places/PKLTemporaryDirectory.h"
#include "PKLStandard/Linux/io/CByteCopy.h"

#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif

namespace veltomark_pkl {

namespace {

// An anonymous memory file that may be mapped executable: MFD_EXEC where the kernel
// knows it (it refuses it when memfds may not be executed), plain where it does not.
CUniqueFd ExecutableMemoryFile() {
  CUniqueFd memory(memfd_create(PKLBundleLayout::kWindowModuleName, MFD_CLOEXEC | MFD_EXEC));
  if (!memory.IsValid() && errno == EINVAL)
    memory = CUniqueFd(memfd_create(PKLBundleLayout::kWindowModuleName, MFD_CLOEXEC));
  return memory;
}

// A private file in the user's temporary place, already unlinked.
CUniqueFd PrivateFile(std::string& outProblem) {
  std::optional<PKLFolderPlace> place =
      PKLUserTemporaryDirectory(PKLTemporaryEnvironment::current(), outProblem);
  if (!place) return CUniqueFd();
  const std::string name = "pklgtk-" + std::to_string(getpid()) + ".so";
  CUniqueFd file(openat(place->descriptor(), name.c_str(),
                        O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  if (!file.IsValid()) {
    outProblem = place->pathOf(name) + ": " + std::strerror(errno);
    return file;
  }
  unlinkat(place->descriptor(), name.c_str(), 0);
  return file;
}

}  // namespace

std::optional<std::string> PKLLoadableWindowModule(const PKLBundle& inBundle,
                                                   std::string& outProblem) {
  if (!inBundle.isOneFile()) return PKLBundleLayout(inBundle.bundlePath()).windowModule();
  static CUniqueFd s_Module;
  if (!s_Module.IsValid()) {
    PKLBundleFileRange range;
    if (!inBundle.openWindowModule(range, outProblem)) return std::nullopt;
    for (bool memory : {true, false}) {
      CUniqueFd file = memory ? ExecutableMemoryFile() : PrivateFile(outProblem);
      if (!file.IsValid()) continue;
      if (CopyBytes(range.fd.Get(), range.offset, range.length, file.Get()) == range.length) {
        s_Module = std::move(file);
        break;
      }
      outProblem = "cannot copy the window module out of " + inBundle.bundlePath() + ": " +
                   std::strerror(errno);
    }
    if (!s_Module.IsValid()) return std::nullopt;
  }
  return "/proc/self/fd/" + std::to_string(s_Module.Get());
}

}  // namespace veltomark_pkl
