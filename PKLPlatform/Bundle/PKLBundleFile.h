// Reading the files of a bundle, which come from whoever made the bundle: a file is
// opened without ever blocking (a fifo or a device in its place cannot hold the reader
// up), must be a regular file, and the texts (Info.plist, the string tables) are
// bounded in size; and writing the files of a new bundle, never through a link and
// never over a file already there. Any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "PKLStandard/Common/CFailure.h"
#include "PKLStandard/Common/CResult.h"
#include "PKLStandard/Linux/io/CUniqueFd.h"

namespace veltomark_pkl {

// A resource's bytes: inLength bytes of the open file fd from inOffset. In the folder
// form a resource is a whole file (offset 0, its size).
struct PKLBundleFileRange {
  CUniqueFd fd;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

enum class PKLBundleLink {
  followed,  // a link at the final component is followed
  refused,   // a link at the final component is refused (ELOOP)
};

// Opens the regular file at inPath for reading; the failure (context: inPath) when it
// cannot be opened (ELOOP, detail said, for a refused link) or is not a regular file
// (ENODEV).
CResult<PKLBundleFileRange> PKLOpenBundleFile(const std::string& inPath, PKLBundleLink inLink);

// The whole text of the regular file at inPath (a link at the final component is
// refused), at most inLimit bytes; the failure (context: inPath) when it cannot be
// opened or read, is not a regular file (ENODEV), or is larger (EFBIG).
CResult<std::string> PKLReadBundleText(const std::string& inPath, std::uint64_t inLimit);

// Writes inText to a new file at inPath with mode inMode (less the umask); an existing
// file or link there is an error. The failure (context: inPath) when it fails, and then
// no file is left at inPath.
std::optional<CFailure> PKLWriteNewBundleFile(const std::string& inPath, std::string_view inText,
                                              mode_t inMode);

}  // namespace veltomark_pkl
