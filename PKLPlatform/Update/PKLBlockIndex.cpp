#include "PKLPlatform/Update/PKLBlockIndex.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "PKLStandard/Common/CContentCut.h"
#include "PKLStandard/Common/CStartThread.h"
#include "PKLStandard/Linux/crypto/CSha256.h"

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
constexpr unsigned HASH_THREADS = 8;

bool ReadFully(int inFd, std::uint64_t inOffset, unsigned char* outData, std::size_t inLength,
               std::string& outReason) {
  for (std::size_t done = 0; done < inLength;) {
    ssize_t got = pread(inFd, outData + done, inLength - done, static_cast<off_t>(inOffset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      outReason = got < 0 ? std::strerror(errno) : "the file is shorter than it was";
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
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

std::optional<std::vector<PKLPiece>> PKLCutPieces(int inFd, std::uint64_t inSize,
                                                  std::string& outReason) {
  // The cuts first, in one pass over the file; then the pieces' hashes, which cost most,
  // on several threads.
  std::vector<PKLPiece> pieces;
  CContentCut cut(PIECE_MINIMUM, PIECE_AVERAGE, PIECE_MAXIMUM);
  std::vector<unsigned char> buffer(READ_BLOCK);
  std::uint64_t start = 0;
  for (std::uint64_t at = 0; at < inSize;) {
    std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), inSize - at));
    if (!ReadFully(inFd, at, buffer.data(), want, outReason)) return std::nullopt;
    for (std::size_t scanned = 0; scanned < want;) {
      std::size_t step = cut.Next(buffer.data() + scanned, want - scanned);
      if (step == 0) break;
      scanned += step;
      pieces.push_back({start, static_cast<std::uint32_t>(at + scanned - start), {}});
      start = at + scanned;
    }
    at += want;
  }
  if (start < inSize) pieces.push_back({start, static_cast<std::uint32_t>(inSize - start), {}});

  unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, HASH_THREADS);
  std::vector<std::string> reasons(threads);
  std::atomic<std::size_t> next{0};
  auto work = [&](unsigned inIndex) {
    std::vector<unsigned char> bytes(PIECE_MAXIMUM);
    for (std::size_t i; (i = next.fetch_add(64)) < pieces.size();) {
      for (std::size_t k = i; k < std::min(i + 64, pieces.size()); ++k) {
        if (!ReadFully(inFd, pieces[k].offset, bytes.data(), pieces[k].length, reasons[inIndex]))
          return;
        pieces[k].hash = PKLPieceHashOf(bytes.data(), pieces[k].length);
      }
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t)
    if (!CTryAddThread(pool, [&work, t] { work(t); })) break;
  work(0);
  for (std::thread& thread : pool) thread.join();
  for (const std::string& reason : reasons) {
    if (!reason.empty()) {
      outReason = reason;
      return std::nullopt;
    }
  }
  return pieces;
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

std::optional<PKLBlockIndexHead> PKLDecodeIndexHead(std::string_view inBytes,
                                                    std::string& outReason) {
  outReason = "not a block index this version reads";
  if (inBytes.size() < PKLBlockIndexHead::kFixedLength || inBytes.substr(0, 8) != MAGIC ||
      Get(inBytes, 8, 4) != VERSION || Get(inBytes, 24, 4) != PIECE_MINIMUM ||
      Get(inBytes, 28, 4) != PIECE_AVERAGE || Get(inBytes, 32, 4) != PIECE_MAXIMUM)
    return std::nullopt;
  PKLBlockIndexHead head;
  std::uint64_t count = Get(inBytes, 12, 4);
  head.fileSize = Get(inBytes, 16, 8);
  if (inBytes.size() <
      PKLBlockIndexHead::kFixedLength + count * PKLBlockIndexHead::kSectionLength) {
    outReason = "the block index's head is cut short";
    return std::nullopt;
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
      outReason = "the block index's sections do not add up";
      return std::nullopt;
    }
    indexOffset += section.indexLength();
    fileOffset = i + 1 < count ? Get(inBytes, at + PKLBlockIndexHead::kSectionLength, 8) : 0;
    head.sections.push_back(section);
  }
  if ((count == 0) != (head.fileSize == 0)) {
    outReason = "the block index's sections do not add up";
    return std::nullopt;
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
