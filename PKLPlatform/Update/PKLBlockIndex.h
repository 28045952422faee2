// The block index published beside a release: the file cut into pieces where a rolling
// hash over its bytes says (CContentCut), each piece named by its length and the first
// 16 bytes of its SHA-256, so that an updater cuts the file it has in the same way and
// finds every piece it already holds, wherever the piece now lies. Pieces are grouped in
// sections that also end where the content says (after a piece whose hash begins with a
// byte below 4); the index's head names each section
// by its hash, so that an updater fetches only the sections it cannot make itself.
//
// The file, all numbers little-endian:
//   head     "PKLINDEX", u32 version 1, u32 section count, u64 file size,
//            u32 piece minimum, u32 piece average, u32 piece maximum, u32 0,
//            then per section: u64 offset of its first piece in the file,
//            u32 pieces, 16 bytes hash of the section's bytes
//   sections per piece: u32 length, 16 bytes hash
// Plain values and free functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PKLStandard/Common/CResult.h"

namespace veltomark_pkl {

using PKLPieceHash = std::array<std::uint8_t, 16>;

PKLPieceHash PKLPieceHashOf(const void* inData, std::size_t inLength);

struct PKLPiece {
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
  PKLPieceHash hash{};
};

struct PKLIndexSection {
  std::uint64_t fileOffset = 0;  // of its first piece
  std::uint32_t count = 0;
  PKLPieceHash hash{};
  std::uint64_t indexOffset = 0;  // of its bytes in the index file (not stored)
  std::uint64_t indexLength() const { return std::uint64_t{count} * kEntryLength; }
  static constexpr std::size_t kEntryLength = 20;
};

struct PKLBlockIndexHead {
  std::uint64_t fileSize = 0;
  std::vector<PKLIndexSection> sections;
  static constexpr std::size_t kFixedLength = 40;
  static constexpr std::size_t kSectionLength = 28;
  std::uint64_t length() const { return kFixedLength + kSectionLength * sections.size(); }
};

// The pieces of the file at inFd (read from its start, inSize bytes), cut and hashed on
// several threads; the failure (context inPath) when it cannot be read.
CResult<std::vector<PKLPiece>> PKLCutPieces(int inFd, std::uint64_t inSize,
                                            const std::string& inPath);

// The pieces grouped into sections, as the index groups them.
std::vector<PKLIndexSection> PKLGroupSections(const std::vector<PKLPiece>& inPieces);

// The bytes of one section: the entries of inCount pieces from inPieces[inFirst].
std::string PKLSectionBytes(const std::vector<PKLPiece>& inPieces, std::size_t inFirst,
                            std::size_t inCount);

// The whole index file of the pieces of a file of inFileSize bytes.
std::string PKLEncodeBlockIndex(const std::vector<PKLPiece>& inPieces, std::uint64_t inFileSize);

// The head at the start of inBytes (at least its whole length); a damage failure
// (EBADMSG, context inName) when it is not one this build reads or does not add up.
CResult<PKLBlockIndexHead> PKLDecodeIndexHead(std::string_view inBytes, const std::string& inName);

// The pieces of inSection from its bytes; nothing when they do not hash to the section's
// hash or do not fit the file.
std::optional<std::vector<PKLPiece>> PKLDecodeSection(const PKLIndexSection& inSection,
                                                      std::string_view inBytes,
                                                      std::uint64_t inFileSize);

}  // namespace veltomark_pkl
