/*
 * Compares what a payload needs with what statvfs reports for an open folder's file system, first
 * bytes and then inodes, and words the first shortage found. Sums and products stop at UINT64_MAX,
 * so a huge recorded size reads as too big instead of wrapping round to a small one.
 */
#include "PKLPlatform/Places/PKLRoom.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace veltomark_pkl {

namespace {

// Beyond the payload, the working folder holds the information archive's few files.
constexpr std::uint64_t kSpareEntries = 16;

// Compares before adding, since the sum itself could already have wrapped.
std::uint64_t SaturatingSum(std::uint64_t inLeft, std::uint64_t inRight) {
  return inLeft > UINT64_MAX - inRight ? UINT64_MAX : inLeft + inRight;
}

// The zero test comes first because it guards the division.
std::uint64_t SaturatingProduct(std::uint64_t inLeft, std::uint64_t inRight) {
  return inRight != 0 && inLeft > UINT64_MAX / inRight ? UINT64_MAX : inLeft * inRight;
}

}  // namespace

// With 1000 bytes, 4 entries and 4096-byte blocks: (4 + 16) * 4096 + 1000 = 82920.
std::uint64_t PKLRoomNeeded::bytesWithBlocks(std::uint64_t inBlockSize) const {
  return SaturatingSum(bytes,
                       SaturatingProduct(SaturatingSum(entries, kSpareEntries), inBlockSize));
}

std::optional<std::string> PKLRoomShortfall(int inFd, const PKLRoomNeeded& inNeeded) {
  struct statvfs info;
  if (fstatvfs(inFd, &info) != 0) return std::string(std::strerror(errno));
  // f_bavail counts in units of f_frsize; f_bsize stands in when that is 0.
  const std::uint64_t block = info.f_frsize ? info.f_frsize : info.f_bsize;
  const std::uint64_t free = SaturatingProduct(info.f_bavail, block);
  const std::uint64_t needed = inNeeded.bytesWithBlocks(block);
  if (free < needed) return PKLSizeText(free) + " free, " + PKLSizeText(needed) + " needed";
  // A file system that counts no inodes (f_files 0) makes them as it goes.
  const std::uint64_t entries = SaturatingSum(inNeeded.entries, kSpareEntries);
  if (info.f_files != 0 && info.f_favail < entries)
    return std::to_string(info.f_favail) + " free inodes, " + std::to_string(entries) + " needed";
  return std::nullopt;
}

std::string PKLSizeText(std::uint64_t inBytes) {
  if (inBytes < 1024) return std::to_string(inBytes) + " bytes";
  const char* units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  double value = static_cast<double>(inBytes) / 1024;
  std::size_t unit = 0;
  // Stops at the last unit, so the index stays inside the table. 5242880 bytes start as 5120 KB
  // and end as "5.0 MB".
  while (value >= 1024 && unit + 1 < std::size(units)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

}  // namespace veltomark_pkl
