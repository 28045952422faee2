// Whether a file system has room for a payload about to be unpacked there: its free
// space and free inodes (statvfs) against the payload's recorded size. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace veltomark_pkl {

struct PKLRoomNeeded {
  std::uint64_t bytes = 0;    // of the payload's files
  std::uint64_t entries = 0;  // files, folders and links

  // Each entry may take a block more than its bytes (a folder, a file's last block).
  std::uint64_t bytesWithBlocks(std::uint64_t inBlockSize) const;
};

// Nothing when the file system of the open folder inFd can hold inNeeded; else why
// not, for a message ("12.0 MB free, 50.3 MB needed"). An unreadable file system
// gives the error's text.
std::optional<std::string> PKLRoomShortfall(int inFd, const PKLRoomNeeded& inNeeded);

// A size for people: "812 bytes", "4.0 KB", "50.3 MB", "2.1 GB" (powers of 1024).
std::string PKLSizeText(std::uint64_t inBytes);

}  // namespace veltomark_pkl
