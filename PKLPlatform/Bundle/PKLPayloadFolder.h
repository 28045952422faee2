// An unpacked payload folder as the choice of the program to start sees it
// (CStartupProgram.h): listed in the order the file system gives, entries the user may
// execute by access(2), and bundles as the bundle model opens them. The launcher asks it
// of the working folder's Data, the packager of the staged payload. Any thread.
#pragma once

#include <string>
#include <vector>

#include "PKLStandard/Common/CStartupProgram.h"

namespace veltomark_pkl {

class PKLPayloadFolder : public CStartupFolder {
 public:
  explicit PKLPayloadFolder(std::string inPath) : m_Path(std::move(inPath)) {}

  const std::string& Path() const override { return m_Path; }
  std::vector<std::string> EntryNames() const override;
  bool IsExecutable(const std::string& inPath) const override;
  CStartupBundle BundleAt(const std::string& inPath) const override;
  std::string PathOf(const std::string& inName) const override;

 private:
  std::string m_Path;
};

}  // namespace veltomark_pkl
