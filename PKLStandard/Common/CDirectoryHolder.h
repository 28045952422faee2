// Working folders tied to an object's life: building a holder makes its folders
// afresh (emptied if they were there), destroying it removes the folders of its
// removal list with everything in them. The folders to make and the folders to
// remove are independent. A holder is used by one thread; neither making nor
// removal depends on the process's current folder.
#pragma once

#include <string>
#include <vector>

#include "PKLStandard/Common/CNonCopyable.h"

namespace veltomark_pkl {

class CDirectoryHolder : private CNonCopyable {
 public:
  // Takes over inRemoveFolders as the removal list, then makes each folder of
  // inMakeFolders afresh, in order. Should an exception leave while a folder is made,
  // the folders made before it are removed again and the exception passes on;
  // nothing of the removal list is touched.
  CDirectoryHolder(const std::vector<std::string>& inMakeFolders,
                   std::vector<std::string> inRemoveFolders);

  // The removal list holds inRemoveFolder unless it is empty; inMakeFolder, unless
  // empty, is made afresh (and removed again if an exception leaves while it is made).
  CDirectoryHolder(const std::string& inMakeFolder, std::string inRemoveFolder);

  // Removes each folder of the removal list in order; one that is gone or cannot be
  // removed is passed over. Never throws: an exception stops the removals.
  ~CDirectoryHolder();

 private:
  std::vector<std::string> m_RemovalList;
};

}  // namespace veltomark_pkl
