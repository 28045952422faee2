// The one-file form's tar exactly as it is written, so that a reader can require every
// byte of it: the members in the order of their names (a folder before what it holds),
// each a folder (mode 0755, its name ending in "/") or a regular file (mode 0644), with
// owner and group 0, time 0 and no owner names; a pax extended header before a member
// only where its name is longer than a ustar name field holds or its size longer than
// the size field does; data padded with zeros to the block; two zero blocks at the end.
// Signed bundles are checked against this form, so that no byte of the tar is left
// that their digests do not cover. Plain functions, any thread.
#pragma once

#include <cstdint>
#include <string>

namespace veltomark_pkl {

constexpr std::uint64_t kPKLOneFileTarBlock = 512;
// The zero blocks that end the tar.
constexpr std::uint64_t kPKLOneFileTarEnd = 2 * kPKLOneFileTarBlock;

// The header blocks written before a member's data: its pax header and records, when it
// needs them, then its ustar header. inName is the member's name without a final slash.
std::string PKLOneFileTarHeaders(const std::string& inName, bool inFolder, std::uint64_t inSize);

// The zero bytes after inSize bytes of data, up to the next block.
std::uint64_t PKLOneFileTarPadding(std::uint64_t inSize);

}  // namespace veltomark_pkl
