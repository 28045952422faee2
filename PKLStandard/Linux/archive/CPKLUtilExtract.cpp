// The archive bridge's reading side: Extract on libarchive, in process.
#include <cerrno>

#include "PKLStandard/Linux/CPKLUtil.h"
#include "PKLStandard/Linux/archive/CArchiveOperations.h"
#include "PKLStandard/Linux/io/CFileRange.h"

namespace veltomark_pkl {

bool CPKLUtil::Extract(const std::string& inArchive, const std::string& inDestinationFolder) {
  return Extract(inArchive, inDestinationFolder, nullptr);
}

bool CPKLUtil::Extract(const std::string& inArchive, const std::string& inDestinationFolder,
                       const std::atomic<bool>* inCancel) {
  // fd is declared before the range that reads through it, so the descriptor stays open until the
  // range is gone. OpenRegularFile fills size, which is where the range ends.
  std::uint64_t size = 0;
  CUniqueFd fd = OpenRegularFile(inArchive, size);
  if (!fd.IsValid()) return false;
  CFileRange archive(fd.Get(), 0, size);
  CFailure failure;
  // The reason collected in failure is dropped on return; callers get only the bool.
  return ExtractArchive(archive, inDestinationFolder, CArchiveRules{inArchive, ""}, inCancel,
                        failure);
}

}  // namespace veltomark_pkl
