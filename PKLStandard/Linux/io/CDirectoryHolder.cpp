#include "PKLStandard/Common/CDirectoryHolder.h"

#include <cstddef>
#include <utility>

#include "PKLStandard/Linux/CPKLUtil.h"

namespace veltomark_pkl {

namespace {

// A folder already there is emptied where it stands, which leaves the same empty
// folder as removing and making it again, at less cost; anything else is removed.
void MakeAfresh(const std::string& inFolder) {
  if (CPKLUtil::EmptyFolder(inFolder)) return;
  CPKLUtil::DeleteFolder(inFolder);
  CPKLUtil::MakeDirectoryWithIntermediateDirectories(inFolder);
}

// Clean-up on the way out of a failed constructor: a second exception here must not
// replace the one that is passing on.
void RemoveQuietly(const std::string& inFolder) noexcept {
  try {
    CPKLUtil::DeleteFolder(inFolder);
  } catch (...) {
  }
}

}  // namespace

CDirectoryHolder::CDirectoryHolder(const std::vector<std::string>& inMakeFolders,
                                   std::vector<std::string> inRemoveFolders)
    : m_RemovalList(std::move(inRemoveFolders)) {
  std::size_t made = 0;
  try {
    for (; made < inMakeFolders.size(); ++made) MakeAfresh(inMakeFolders[made]);
  } catch (...) {
    for (std::size_t i = 0; i < made; ++i) RemoveQuietly(inMakeFolders[i]);
    throw;
  }
}

CDirectoryHolder::CDirectoryHolder(const std::string& inMakeFolder, std::string inRemoveFolder) {
  if (!inRemoveFolder.empty()) m_RemovalList.push_back(std::move(inRemoveFolder));
  if (inMakeFolder.empty()) return;
  try {
    MakeAfresh(inMakeFolder);
  } catch (...) {
    RemoveQuietly(inMakeFolder);
    throw;
  }
}

CDirectoryHolder::~CDirectoryHolder() {
  try {
    for (const std::string& folder : m_RemovalList) CPKLUtil::DeleteFolder(folder);
  } catch (...) {
  }
}

}  // namespace veltomark_pkl
