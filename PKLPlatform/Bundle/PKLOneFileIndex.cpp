/*
 * Builds a map from member names to byte ranges out of the tar in a one-file bundle, without
 * reading the files' data. The trailer at the end of the file says where the tar lies; read then
 * steps from header to header, holding pax records over for the member after them. Damage ends the
 * reading with a failure, while a tar that reads but differs from the writer's form only sets
 * m_NotAsWritten. That difference is found by rebuilding each member's headers with
 * PKLOneFileTarHeaders and comparing the bytes.
 */
#include "PKLPlatform/Bundle/PKLOneFileIndex.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "PKLPlatform/Bundle/PKLOneFileTar.h"

namespace veltomark_pkl {

namespace {

constexpr std::uint64_t kBlock = kPKLOneFileTarBlock;

// A numeric header field: octal digits after optional spaces up to a NUL or a space,
// or base-256 when its first byte has the high bit set. Nothing when malformed.
std::optional<std::uint64_t> Number(const unsigned char* inField, std::size_t inWidth) {
  std::uint64_t value = 0;
  if (inField[0] & 0x80) {
    if (inField[0] != 0x80) return std::nullopt;  // negative or too large
    for (std::size_t i = 1; i < inWidth; ++i) {
      if (value >> 56) return std::nullopt;
      value = (value << 8) | inField[i];
    }
    return value;
  }
  std::size_t i = 0;
  while (i < inWidth && inField[i] == ' ') ++i;
  bool digits = false;
  for (; i < inWidth && inField[i] >= '0' && inField[i] <= '7'; ++i) {
    // Below 2^60 another octal digit keeps the value under 2^63, so it cannot overflow.
    if (value >> 60) return std::nullopt;
    value = value * 8 + (inField[i] - '0');
    digits = true;
  }
  if (i < inWidth && inField[i] != 0 && inField[i] != ' ') return std::nullopt;
  // A blank field is malformed, not zero. The digits "0000644" and a NUL give 6 * 64 + 4 * 8 + 4 =
  // 420.
  if (!digits) return std::nullopt;
  return value;
}

std::string Text(const unsigned char* inField, std::size_t inWidth) {
  const auto* begin = reinterpret_cast<const char*>(inField);
  return std::string(begin, std::find(begin, begin + inWidth, '\0'));
}

bool ChecksumMatches(const unsigned char* inHeader) {
  std::optional<std::uint64_t> stored = Number(inHeader + 148, 8);
  if (!stored) return false;
  std::uint64_t sum = 0;
  // The eight bytes of the checksum field itself count as blanks, as they did when the sum was
  // taken.
  for (std::uint64_t i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : inHeader[i];
  return sum == *stored;
}

// The "path" and "size" records of a pax extended header ("LEN key=value\n" each).
// A size given by a pax header for the next member.
struct PaxSize {
  bool given = false;
  std::uint64_t value = 0;
};

bool ParsePax(std::string_view inText, std::optional<std::string>& outPath, PaxSize& outSize) {
  while (!inText.empty()) {
    std::size_t space = inText.find(' ');
    if (space == 0 || space == std::string_view::npos || space > 20) return false;
    std::uint64_t length = 0;
    for (char c : inText.substr(0, space)) {
      if (c < '0' || c > '9') return false;
      length = length * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // A length above space + 1 keeps the subtraction below from wrapping, and the size test comes
    // before the byte at length - 1 is read.
    if (length <= space + 1 || length > inText.size() || inText[length - 1] != '\n') return false;
    // "12 path=abc\n" is 12 bytes with its own digits: space is 2, so the record is the 12 - 2 - 2
    // = 8 bytes from 3, "path=abc".
    std::string_view record = inText.substr(space + 1, length - space - 2);
    inText.remove_prefix(length);
    std::size_t equals = record.find('=');
    if (equals == std::string_view::npos) return false;
    std::string_view key = record.substr(0, equals), value = record.substr(equals + 1);
    if (key == "path") {
      outPath = std::string(value);
    } else if (key == "size") {
      if (value.empty() || value.size() > 19) return false;
      std::uint64_t size = 0;
      for (char c : value) {
        if (c < '0' || c > '9') return false;
        size = size * 10 + static_cast<std::uint64_t>(c - '0');
      }
      outSize = {true, size};
    }
  }
  return true;
}

// "./Contents/" becomes "Contents", so both spellings share one key in the map; a lone "/" stays.
std::string Normalized(std::string inName) {
  while (inName.starts_with("./")) inName.erase(0, 2);
  while (inName.size() > 1 && inName.back() == '/') inName.pop_back();
  return inName;
}

}  // namespace

CResult<PKLOneFileIndex> PKLOneFileIndex::read(const CByteSource& inFile) {
  const std::uint64_t size = inFile.Length();
  unsigned char tail[PKLOneFileTrailer::kLength];
  // The size test comes first, or size - sizeof tail would wrap for a short file.
  if (size < sizeof tail || !inFile.ReadExactly(tail, sizeof tail, size - sizeof tail))
    return PKLOneFileDamage("no one-file trailer");
  CResult<PKLOneFileTrailer> trailer = PKLOneFileTrailer::decode(tail, size);
  if (!trailer) return trailer.failure();

  PKLOneFileIndex index;
  index.m_Trailer = *trailer;
  auto damaged = [&](const std::string& inWhy, std::uint64_t inAt) {
    return PKLOneFileDamage("the one-file tar is damaged at byte " + std::to_string(inAt) + ": " +
                            inWhy);
  };
  // Positions in the loop count from the tar's start. damaged takes one with base added, depart
  // adds base itself.
  const std::uint64_t base = trailer->tarOffset, length = trailer->tarLength;
  std::optional<std::string> paxPath;
  PaxSize paxSize;
  std::size_t headers = 0;
  // Whether the tar is exactly as the writer writes it (PKLOneFileTar.h): the header
  // bytes of the member being read, where they began, and the name before it.
  std::string frame;
  std::uint64_t memberAt = 0;
  std::optional<std::string> previous;
  auto depart = [&](const std::string& inWhy, std::uint64_t inAt) {
    if (index.m_NotAsWritten.empty())
      index.m_NotAsWritten = inWhy + " at byte " + std::to_string(base + inAt);
  };
  if (base + length != size - PKLOneFileTrailer::kLength)
    depart("bytes between the tar and the trailer", length);
  for (std::uint64_t at = 0;;) {
    if (length - at < kBlock) return damaged("no end of archive", base + at);
    unsigned char header[kBlock];
    if (!inFile.ReadExactly(header, kBlock, base + at)) return damaged("unreadable", base + at);
    if (std::all_of(header, header + kBlock, [](unsigned char c) { return c == 0; })) {
      // The end: exactly two zero blocks, then nothing.
      unsigned char second[kBlock];
      // A frame that is not empty means a pax or global header with no member after it.
      if (!frame.empty() || length - at != kPKLOneFileTarEnd ||
          !inFile.ReadExactly(second, kBlock, base + at + kBlock) ||
          !std::all_of(second, second + kBlock, [](unsigned char c) { return c == 0; }))
        depart("an end not as written", at);
      break;
    }
    // Headers are counted apart from members, as repeated names and pax headers do not grow the
    // map: at most 2 * 65536 = 131072.
    if (++headers > 2 * kMemberLimit) return damaged("too many members", base + at);
    if (!ChecksumMatches(header)) return damaged("a header's checksum does not match", base + at);
    if (std::memcmp(header + 257, "ustar", 5) != 0) return damaged("not a ustar header", base + at);
    std::optional<std::uint64_t> fieldSize = Number(header + 124, 12);
    if (!fieldSize) return damaged("a malformed size", base + at);
    const char type = static_cast<char>(header[156]);
    // A pax size belongs to the next member, so a further pax or global header in between keeps
    // the size of its own field.
    const std::uint64_t memberSize =
        (type == 'x' || type == 'g' || !paxSize.given) ? *fieldSize : paxSize.value;
    const std::uint64_t dataAt = at + kBlock;
    // Tested before the padding is added, as a base-256 size of 2^64 - 1 would wrap in the sum.
    if (memberSize > length - dataAt) return damaged("a member runs past the tar", base + at);
    const std::uint64_t padded = memberSize + PKLOneFileTarPadding(memberSize);
    if (padded > length - dataAt) return damaged("a member runs past the tar", base + at);
    frame.append(reinterpret_cast<const char*>(header), kBlock);

    if (type == 'x') {
      if (memberSize > kPaxHeaderLimit) return damaged("a pax header too large", base + at);
      std::string text(padded, '\0');
      if (!inFile.ReadExactly(text.data(), text.size(), base + dataAt))
        return damaged("unreadable", base + dataAt);
      frame += text;
      // frame keeps the padding for the comparison; the parser must see the records alone.
      text.resize(memberSize);
      if (!ParsePax(text, paxPath, paxSize)) return damaged("a malformed pax header", base + at);
    } else if (type == 'g') {
      depart("a global header", at);
    } else {
      std::string name = Text(header, 100);
      std::string prefix = Text(header + 345, 155);
      if (!prefix.empty()) name = prefix + "/" + name;
      if (paxPath) name = *paxPath;
      name = Normalized(name);
      // Used once: the member after this one must not inherit the path or the size.
      paxPath.reset();
      paxSize = {};
      if (type == '0' || type == '\0' || type == '7' || type == '5') {
        if (index.m_Members.size() >= kMemberLimit && !index.m_Members.count(name))
          return damaged("too many members", base + at);
        const unsigned mode = static_cast<unsigned>(Number(header + 100, 8).value_or(0) & 07777);
        index.m_Members[name] = {base + dataAt, type == '5' ? 0 : memberSize, mode, type == '5'};
      } else {
        // Another type, such as a link, takes the name from an earlier file, so file() no longer
        // finds that one.
        index.m_Members.erase(name);
      }
      // The headers are rebuilt from name, kind and size alone and compared byte for byte, so the
      // other fields count too: a file with mode 0755 departs, as the writer gives files 0644.
      if ((type != '0' && type != '5') ||
          frame != PKLOneFileTarHeaders(name, type == '5', type == '5' ? 0 : memberSize))
        depart("a header not as written", memberAt);
      // Names must rise strictly, so a repeated name departs too.
      if (previous && !(*previous < name)) depart("a member out of order", memberAt);
      std::string padding(padded - memberSize, '\0');
      if (!inFile.ReadExactly(padding.data(), padding.size(), base + dataAt + memberSize))
        return damaged("unreadable", base + dataAt + memberSize);
      if (padding.find_first_not_of('\0') != std::string::npos)
        depart("padding not zero", dataAt + memberSize);
      previous = name;
      frame.clear();
      memberAt = dataAt + padded;
    }
    // Stays within length by the padded test, so length - at cannot wrap. After a pax header frame
    // and memberAt are left as they are, for the member that follows.
    at = dataAt + padded;
  }
  return index;
}

const PKLOneFileMember* PKLOneFileIndex::file(const std::string& inName) const {
  auto found = m_Members.find(inName);
  // The pointer leads into m_Members and lasts no longer than this index.
  return found == m_Members.end() || found->second.folder ? nullptr : &found->second;
}

}  // namespace veltomark_pkl
