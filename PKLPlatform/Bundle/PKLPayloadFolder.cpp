#include "PKLPlatform/Bundle/PKLPayloadFolder.h"

#include <fcntl.h>

#include <optional>

#include "PKLPlatform/Bundle/PKLBundle.h"
#include "PKLStandard/Linux/io/CFolderEntries.h"
#include "PKLStandard/Linux/io/CPath.h"
#include "PKLStandard/Linux/io/CUniqueFd.h"

namespace veltomark_pkl {

std::vector<std::string> PKLPayloadFolder::EntryNames() const {
  CUniqueFd folder(open(m_Path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::optional<std::vector<CFolderEntry>> entries;
  if (!folder.IsValid() || !(entries = ReadFolderEntries(folder.Get()))) return {};
  std::vector<std::string> names;
  for (CFolderEntry& entry : *entries) names.push_back(std::move(entry.name));
  return names;
}

bool PKLPayloadFolder::IsExecutable(const std::string& inPath) const {
  return PKLIsExecutable(inPath);
}

CStartupBundle PKLPayloadFolder::BundleAt(const std::string& inPath) const {
  std::unique_ptr<PKLBundle> bundle = PKLBundle::bundleWithPath(inPath);
  if (!bundle) return {};
  return {true, bundle->executablePath()};
}

std::string PKLPayloadFolder::PathOf(const std::string& inName) const {
  return PKLPathByAppendingComponent(m_Path, inName);
}

}  // namespace veltomark_pkl
