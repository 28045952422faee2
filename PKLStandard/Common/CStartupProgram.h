// The one choice of the program a bundle starts, shared by the launcher and by the
// packager's checks: Exec read as CStartupExec.h says, a path whose last component ends
// in ".app" (lower case only) taken as the bundle there and replaced by its executable,
// and, when that gives no program, the scan of the payload folder: its direct entries in
// the order the folder lists them, names beginning with "." skipped, the first one the
// user may execute winning, a bundle by its executable and a bundle without one passed
// over. What the file system and the bundle model answer comes in through
// CStartupFolder. Any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace veltomark_pkl {

class CStartupType;

// A bundle asked for at a path: whether there is one, and then its executable (nothing
// when it names none).
struct CStartupBundle {
  bool found = false;
  std::optional<std::string> executable;
};

// The payload folder as the choice needs to see it.
class CStartupFolder {
 public:
  virtual ~CStartupFolder() = default;
  // The folder's path: what "$Data$" stands for.
  virtual const std::string& Path() const = 0;
  // The names of its direct entries in the order it lists them; none when it cannot be
  // listed.
  virtual std::vector<std::string> EntryNames() const = 0;
  // Whether the user may execute the entry at inPath (search it, for a folder).
  virtual bool IsExecutable(const std::string& inPath) const = 0;
  // The bundle at inPath.
  virtual CStartupBundle BundleAt(const std::string& inPath) const = 0;
  // The path of the entry inName.
  virtual std::string PathOf(const std::string& inName) const = 0;
};

struct CStartupProgram {
  std::optional<std::string> path;  // nothing: no program found
  // The one-element list holding Param when Exec is not empty; else nothing.
  std::optional<std::vector<std::string>> params;
};

// The program for the startup description inDescription (null: none, or one that did
// not read) and the payload folder inFolder. The path Exec gives is not checked for
// existence; the scan's program is.
CStartupProgram CChooseStartupProgram(const CStartupType* inDescription,
                                      const CStartupFolder& inFolder);

// Whether an Exec path, "$Data$" replaced, is taken as a bundle: its last component
// (trailing slashes aside) has the extension "app" exactly (Tool.APP is a plain path).
bool CExecNamesBundle(const std::string& inPath);

// The scan alone: every program it could choose, in the order it meets them, each
// handed to inVisit until inVisit returns false. CChooseStartupProgram takes the first.
void CVisitScannedPrograms(const CStartupFolder& inFolder,
                           const std::function<bool(const std::string& inProgram)>& inVisit);

}  // namespace veltomark_pkl
