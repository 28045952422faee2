#include "PKLPlatform/Update/PKLBlockIndex.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "PKLStandard/Common/CContentCut.h"
#include "PKLStandard/Common/CStartThread.h"
#include "PKLStandard/Linux/crypto/CSha256.h"
#include "PKLStandard/Linux/io/CFileRange.h"
#include "PKLStandard/Linux/io/CUsableCores.h"

namespace veltomark_pkl {

namespace {

// Pieces from 2 KiB to 16 KiB, about 4 KiB on average: a change costs a few KiB around
// it, and the index about 20 bytes per 4 KiB.
constexpr std::uint32_t PIECE_MINIMUM = 2 * 1024;
constexpr std::uint32_t PIECE_AVERAGE = 2 * 1024;
constexpr std::uint32_t PIECE_MAXIMUM = 16 * 1024;
// A section ends after a piece whose hash begins with a byte below 4 (one in 64), or
// after this many pieces: a section is about 1.3 KB to fetch.
constexpr std::uint32_t SECTION_MAXIMUM = 256;
constexpr std::uint8_t SECTION_END = 4;
constexpr char MAGIC[9] = "PKLINDEX";
constexpr std::uint32_t VERSION = 1;
constexpr std::size_t READ_BLOCK = 1 << 20;
constexpr unsigned CUT_THREADS = 16;
// A file is cut on several threads in segments of at least this size, each cut on past
// its end far enough to meet the next one's cuts (which a few pieces do).
constexpr std::uint64_t SEGMENT_MINIMUM = 2 << 20;
constexpr std::uint64_t SEGMENT_OVERLAP = 128 << 10;

// The bytes [inOffset, inOffset + inLength) of the file; the failure names inPath.
std::optional<CFailure> ReadFully(int inFd, std::uint64_t inOffset, unsigned char* outData,
                                  std::size_t inLength, const std::string& inPath) {
  errno = 0;
  if (CFileRange(inFd, inOffset, inLength).ReadExactly(outData, inLength, 0)) return std::nullopt;
  return errno ? CFailure(CFailureKind::system, errno, inPath)
               : CFailure(CFailureKind::system, EIO, inPath, "the file is shorter than it was");
}

// The pieces cut from a fresh start at inFrom up to inLimit (at most the file's end
// inSize, which ends the last piece there), each hashed as it is cut. Stops early, after
// the first piece that ends at an offset inStop tells.
template <typename Stop>
CResult<std::vector<PKLPiece>> CutFrom(int inFd, std::uint64_t inFrom, std::uint64_t inLimit,
                                       std::uint64_t inSize, const std::string& inPath,
                                       const Stop& inStop) {
  std::vector<PKLPiece> pieces;
  CContentCut cut(PIECE_MINIMUM, PIECE_AVERAGE, PIECE_MAXIMUM);
  CSha256 sha;
  std::uint64_t start = inFrom;
  auto end = [&](std::uint64_t inEnd) {
    CSha256Digest digest = sha.Finish();
    PKLPiece piece{start, static_cast<std::uint32_t>(inEnd - start), {}};
    std::memcpy(piece.hash.data(), digest.data(), piece.hash.size());
    pieces.push_back(piece);
    sha = CSha256();
    start = inEnd;
    return inStop(inEnd);
  };
  std::vector<unsigned char> buffer(READ_BLOCK);
  for (std::uint64_t at = inFrom; at < inLimit;) {
    std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), inLimit - at));
    if (std::optional<CFailure> failure = ReadFully(inFd, at, buffer.data(), want, inPath))
      return *failure;
    std::size_t scanned = 0;
    while (scanned < want) {
      std::size_t step = cut.Next(buffer.data() + scanned, want - scanned);
      if (step == 0) break;
      sha.Update(buffer.data() + scanned, step);
      scanned += step;
      if (end(at + scanned)) return pieces;
    }
    sha.Update(buffer.data() + scanned, want - scanned);
    at += want;
  }
  if (inLimit == inSize && start < inSize) end(inSize);
  return pieces;
}

// The pieces of the whole file, the same as one pass from its start cuts, on several
// threads: each cuts a segment from a fresh start and on past its end. Where two cutters
// cut at the same place, both start afresh there and cut alike from then on, so the
// first cut past a segment's start that both make joins them. Where none is shared
// (a long run of bytes that never cuts by content), one pass goes on until one is.
CResult<std::vector<PKLPiece>> CutAll(int inFd, std::uint64_t inSize, const std::string& inPath) {
  const unsigned threads = static_cast<unsigned>(std::clamp<std::uint64_t>(
      std::min<std::uint64_t>(UsableCores(), inSize / SEGMENT_MINIMUM), 1, CUT_THREADS));
  std::vector<std::uint64_t> starts;
  for (unsigned k = 0; k <= threads; ++k) starts.push_back(inSize * k / threads);
  auto never = [](std::uint64_t) { return false; };
  std::vector<std::optional<CResult<std::vector<PKLPiece>>>> segments(threads);
  auto cutSegment = [&](unsigned inIndex) {
    const std::uint64_t limit = std::min(inSize, starts[inIndex + 1] + SEGMENT_OVERLAP);
    segments[inIndex] = CutFrom(inFd, starts[inIndex], limit, inSize, inPath, never);
  };
  std::vector<std::thread> pool;
  for (unsigned k = 1; k < threads; ++k) {
    if (!CTryAddThread(pool, [&cutSegment, k] { cutSegment(k); })) break;
  }
  cutSegment(0);
  for (std::thread& thread : pool) thread.join();
  for (unsigned k = static_cast<unsigned>(pool.size()) + 1; k < threads; ++k) cutSegment(k);
  for (auto& segment : segments) {
    if (!*segment) return segment->failure();
  }

  auto endOf = [](const PKLPiece& inPiece) { return inPiece.offset + inPiece.length; };
  // The piece of segment inSegment that begins at inAt, or its end.
  auto beginsAt = [&](unsigned inSegment, std::uint64_t inAt) {
    const std::vector<PKLPiece>& cut = **segments[inSegment];
    auto found = std::lower_bound(
        cut.begin(), cut.end(), inAt,
        [](const PKLPiece& inPiece, std::uint64_t inOffset) { return inPiece.offset < inOffset; });
    return found != cut.end() && found->offset == inAt ? found : cut.end();
  };
  std::vector<PKLPiece> pieces = std::move(**segments[0]);
  for (unsigned k = 1; k < threads; ++k) {
    const std::vector<PKLPiece>& next = **segments[k];
    auto joined = std::find_if(pieces.begin(), pieces.end(), [&](const PKLPiece& inPiece) {
      return endOf(inPiece) >= starts[k] && beginsAt(k, endOf(inPiece)) != next.end();
    });
    if (joined != pieces.end()) {
      auto from = beginsAt(k, endOf(*joined));
      pieces.erase(joined + 1, pieces.end());
      pieces.insert(pieces.end(), from, next.end());
      continue;
    }
    // One pass on from the last cut, until it meets a cut of this or a later segment.
    unsigned met = threads;
    auto meets = [&](std::uint64_t inEnd) {
      for (unsigned later = k; later < threads && met == threads; ++later) {
        if (beginsAt(later, inEnd) != (*segments[later])->cend()) met = later;
      }
      return met != threads;
    };
    CResult<std::vector<PKLPiece>> rest =
        CutFrom(inFd, pieces.empty() ? 0 : endOf(pieces.back()), inSize, inSize, inPath, meets);
    if (!rest) return rest.failure();
    pieces.insert(pieces.end(), rest->begin(), rest->end());
    if (met == threads) return pieces;
    pieces.insert(pieces.end(), beginsAt(met, endOf(pieces.back())), (*segments[met])->cend());
    k = met;
  }
  return pieces;
}

void Put32(std::string& ioBytes, std::uint32_t inValue) {
  for (int i = 0; i < 4; ++i) ioBytes += static_cast<char>(inValue >> (8 * i));
}
void Put64(std::string& ioBytes, std::uint64_t inValue) {
  for (int i = 0; i < 8; ++i) ioBytes += static_cast<char>(inValue >> (8 * i));
}
std::uint64_t Get(std::string_view inBytes, std::size_t inAt, int inSize) {
  std::uint64_t value = 0;
  for (int i = 0; i < inSize; ++i)
    value |= std::uint64_t{static_cast<unsigned char>(inBytes[inAt + i])} << (8 * i);
  return value;
}

}  // namespace

PKLPieceHash PKLPieceHashOf(const void* inData, std::size_t inLength) {
  CSha256 sha;
  sha.Update(inData, inLength);
  CSha256Digest digest = sha.Finish();
  PKLPieceHash hash;
  std::memcpy(hash.data(), digest.data(), hash.size());
  return hash;
}

CResult<std::vector<PKLPiece>> PKLCutPieces(int inFd, std::uint64_t inSize,
                                            const std::string& inPath) {
  return CutAll(inFd, inSize, inPath);
}

std::vector<PKLIndexSection> PKLGroupSections(const std::vector<PKLPiece>& inPieces) {
  std::vector<PKLIndexSection> sections;
  std::size_t first = 0;
  for (std::size_t i = 0; i < inPieces.size(); ++i) {
    std::size_t count = i + 1 - first;
    if (inPieces[i].hash[0] >= SECTION_END && count < SECTION_MAXIMUM && i + 1 < inPieces.size())
      continue;
    PKLIndexSection section;
    section.fileOffset = inPieces[first].offset;
    section.count = static_cast<std::uint32_t>(count);
    const std::string bytes = PKLSectionBytes(inPieces, first, count);
    section.hash = PKLPieceHashOf(bytes.data(), bytes.size());
    sections.push_back(section);
    first = i + 1;
  }
  return sections;
}

std::string PKLSectionBytes(const std::vector<PKLPiece>& inPieces, std::size_t inFirst,
                            std::size_t inCount) {
  std::string bytes;
  bytes.reserve(inCount * PKLIndexSection::kEntryLength);
  for (std::size_t i = inFirst; i < inFirst + inCount; ++i) {
    Put32(bytes, inPieces[i].length);
    bytes.append(reinterpret_cast<const char*>(inPieces[i].hash.data()), inPieces[i].hash.size());
  }
  return bytes;
}

std::string PKLEncodeBlockIndex(const std::vector<PKLPiece>& inPieces, std::uint64_t inFileSize) {
  std::vector<PKLIndexSection> sections = PKLGroupSections(inPieces);
  std::string index(MAGIC, 8);
  Put32(index, VERSION);
  Put32(index, static_cast<std::uint32_t>(sections.size()));
  Put64(index, inFileSize);
  Put32(index, PIECE_MINIMUM);
  Put32(index, PIECE_AVERAGE);
  Put32(index, PIECE_MAXIMUM);
  Put32(index, 0);
  for (const PKLIndexSection& section : sections) {
    Put64(index, section.fileOffset);
    Put32(index, section.count);
    index.append(reinterpret_cast<const char*>(section.hash.data()), section.hash.size());
  }
  index += PKLSectionBytes(inPieces, 0, inPieces.size());
  return index;
}

CResult<PKLBlockIndexHead> PKLDecodeIndexHead(std::string_view inBytes, const std::string& inName) {
  auto refused = [&](const char* inWhy) {
    return CFailure(CFailureKind::system, EBADMSG, inName, inWhy);
  };
  if (inBytes.size() < PKLBlockIndexHead::kFixedLength || inBytes.substr(0, 8) != MAGIC ||
      Get(inBytes, 8, 4) != VERSION || Get(inBytes, 24, 4) != PIECE_MINIMUM ||
      Get(inBytes, 28, 4) != PIECE_AVERAGE || Get(inBytes, 32, 4) != PIECE_MAXIMUM)
    return refused("not a block index this version reads");
  PKLBlockIndexHead head;
  std::uint64_t count = Get(inBytes, 12, 4);
  head.fileSize = Get(inBytes, 16, 8);
  if (inBytes.size() <
      PKLBlockIndexHead::kFixedLength + count * PKLBlockIndexHead::kSectionLength) {
    return refused("the block index's head is cut short");
  }
  std::uint64_t indexOffset =
      PKLBlockIndexHead::kFixedLength + count * PKLBlockIndexHead::kSectionLength;
  std::uint64_t fileOffset = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    std::size_t at = PKLBlockIndexHead::kFixedLength + i * PKLBlockIndexHead::kSectionLength;
    PKLIndexSection section;
    section.fileOffset = Get(inBytes, at, 8);
    section.count = static_cast<std::uint32_t>(Get(inBytes, at + 8, 4));
    std::memcpy(section.hash.data(), inBytes.data() + at + 12, section.hash.size());
    section.indexOffset = indexOffset;
    // Sections follow each other through the file, none empty or past its end.
    if (section.count == 0 || section.count > SECTION_MAXIMUM || section.fileOffset != fileOffset ||
        section.fileOffset >= head.fileSize) {
      return refused("the block index's sections do not add up");
    }
    indexOffset += section.indexLength();
    fileOffset = i + 1 < count ? Get(inBytes, at + PKLBlockIndexHead::kSectionLength, 8) : 0;
    head.sections.push_back(section);
  }
  if ((count == 0) != (head.fileSize == 0)) {
    return refused("the block index's sections do not add up");
  }
  return head;
}

std::optional<std::vector<PKLPiece>> PKLDecodeSection(const PKLIndexSection& inSection,
                                                      std::string_view inBytes,
                                                      std::uint64_t inFileSize) {
  if (inBytes.size() != inSection.indexLength() ||
      PKLPieceHashOf(inBytes.data(), inBytes.size()) != inSection.hash)
    return std::nullopt;
  std::vector<PKLPiece> pieces;
  std::uint64_t offset = inSection.fileOffset;
  for (std::size_t at = 0; at < inBytes.size(); at += PKLIndexSection::kEntryLength) {
    PKLPiece piece;
    piece.offset = offset;
    piece.length = static_cast<std::uint32_t>(Get(inBytes, at, 4));
    std::memcpy(piece.hash.data(), inBytes.data() + at + 4, piece.hash.size());
    if (piece.length == 0 || piece.length > PIECE_MAXIMUM || offset + piece.length > inFileSize)
      return std::nullopt;
    offset += piece.length;
    pieces.push_back(piece);
  }
  return pieces;
}

}  // namespace veltomark_pkl
