// The members of a one-file bundle's tar, read once from its headers: where each
// regular file's bytes lie in the whole file, so that every resource is a byte range
// of it. The reader takes ustar headers and the pax extended headers that carry a
// longer path or a larger size; it checks every header's checksum and that every
// member lies inside the tar, and refuses anything else (then the bundle has no
// resources). Plain values once read, any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "PKLPlatform/Bundle/PKLOneFileTrailer.h"
#include "PKLStandard/Linux/io/CByteSource.h"

namespace veltomark_pkl {

struct PKLOneFileMember {
  std::uint64_t offset = 0;  // from the start of the whole file
  std::uint64_t length = 0;
  unsigned mode = 0;  // the permission bits the header gives
  bool folder = false;
};

class PKLOneFileIndex {
 public:
  // The most members and the largest pax header the reader takes.
  static constexpr std::size_t kMemberLimit = 65536;
  static constexpr std::uint64_t kPaxHeaderLimit = 1 << 20;

  // The trailer at the end of inFile and the tar it points at; EBADMSG (detail: what is
  // wrong, no context) when either is damaged.
  static CResult<PKLOneFileIndex> read(const CByteSource& inFile);

  const PKLOneFileTrailer& trailer() const { return m_Trailer; }
  // Members by their names in the tar ("Contents/Info.plist"), folders without the
  // final slash; a later member of the same name replaces an earlier one.
  const std::map<std::string, PKLOneFileMember>& members() const { return m_Members; }
  // A regular file member; null when there is none of that name.
  const PKLOneFileMember* file(const std::string& inName) const;
  // Why the tar and its place in the file are not exactly as the one-file writer makes
  // them (PKLOneFileTar.h), "" when they are: then every byte of it but the members' data
  // follows from their names and sizes.
  const std::string& notAsWritten() const { return m_NotAsWritten; }

 private:
  PKLOneFileTrailer m_Trailer;
  std::map<std::string, PKLOneFileMember> m_Members;
  std::string m_NotAsWritten;
};

}  // namespace veltomark_pkl
