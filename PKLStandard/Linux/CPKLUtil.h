// Static file and package operations: the container encoding, the archive bridge
// and file utilities. Paths are UTF-8 byte strings. Nothing here throws (except
// std::bad_alloc when memory runs out), keeps state between calls, or changes the
// process's current folder; every operation may run on any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace veltomark_pkl {

// Block length of the container encoding, shared by writer and reader.
constexpr std::uint32_t CONTAINER_BLOCK_LENGTH = 4096;

class CPKLUtil {
 public:
  CPKLUtil() = delete;

  // Container encoding. For a file longer than one block the first block moves to
  // the back; a file of at most one block is stored unchanged. Any file size, with
  // bounded memory. No result: the caller tests the destination. The destination is
  // created or emptied before the source is read (Fake of an unreadable source
  // leaves it empty), except that a destination that is the source itself is left
  // alone. A destination that could not be written whole (a full disk, a read error)
  // is removed, so that what stays is complete. Unfake copies a container of at most
  // one block only onto a destination that does not exist yet, and makes nothing
  // when the source is missing. CContainerCodec.h gives the same on descriptors,
  // with the reason of a failure.
  static void Fake(const std::string& inSource, const std::string& inDestination);
  static void Unfake(const std::string& inSource, const std::string& inDestination);

  // Writes a gzip-compressed pax tar archive of the folder, whose top level is the
  // folder's own name: files with modes and times, folders, symbolic and hard links,
  // user.* extended attributes; names are kept byte for byte. The gzip file is made of
  // independent members compressed on several threads (CGzipMember.h), which any gzip
  // reader reads as one stream. Written under a temporary name beside the archive and
  // renamed at the end: false, leaving no archive behind, on any failure, with errno
  // from the system call that failed where one did (ENOSPC for a full disk).
  static bool Compress(const std::string& inSourceFolder, const std::string& inArchive);

  // Unpacks any archive libarchive reads (tar, cpio, zip; gzip, bzip2, xz, zstd, lz4
  // or none) into the folder, made with its parents when missing, refusing anything
  // that would write outside it, device nodes and fifos; set-user-ID and set-group-ID
  // bits are stripped, owners kept only for root. True only when every entry was
  // unpacked and the archive is undamaged to its end; a missing file or one that is
  // not an archive makes no folder. When inCancel is given and becomes true,
  // unpacking stops and the result is false.
  static bool Extract(const std::string& inArchive, const std::string& inDestinationFolder);
  static bool Extract(const std::string& inArchive, const std::string& inDestinationFolder,
                      const std::atomic<bool>* inCancel);

  // Remove a file or a folder with everything in it; a symbolic link is removed as a
  // link and never followed. True when the item was removed; false when nothing is
  // there or it cannot be removed entirely. A folder on another mounted file system
  // is never entered, and the root folder or a path ending in "." or ".." never
  // removed. A folder of the caller's own whose bits forbid emptying it is given
  // owner access first; files are only unlinked, never changed (a hard link in the
  // tree keeps its original's mode).
  static bool DeleteFile(const std::string& inPath);
  static bool DeleteFolder(const std::string& inPath);

  // Removes everything inside the folder and keeps the folder itself, under the same
  // rules as DeleteFolder. True when inPath is a folder (not a link) on the file
  // system of the folder above it, and it is empty now. False when something in it
  // could not be removed, and, changing nothing, when inPath is anything else
  // (missing, a file, a link, a mount point).
  static bool EmptyFolder(const std::string& inPath);

  // Makes the folder and every missing parent with permission bits 0777 (less the
  // umask). A relative path is taken from the root folder. Stops at the first
  // component that can be neither made nor entered. Reports nothing; callers test
  // for the folder.
  static void MakeDirectoryWithIntermediateDirectories(const std::string& inPath);

  // Replaces the destination by a copy of the source (file or folder), making the
  // destination's parents first (below the current folder for a relative one).
  // Symbolic links are copied as links; permission bits (not set-ID bits) and times
  // are kept. True when the copy succeeded. False when the source is missing (the
  // destination is removed all the same) or the copy fails (no partial copy stays);
  // false, changing nothing, when the copy would destroy its source: the same item,
  // or one of them inside the other.
  static bool Copy(const std::string& inSource, const std::string& inDestination);
};

}  // namespace veltomark_pkl
