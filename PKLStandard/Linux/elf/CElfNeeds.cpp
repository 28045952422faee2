#include "PKLStandard/Linux/elf/CElfNeeds.h"

#include <elf.h>

#include <cerrno>
#include <cstring>

#include "PKLStandard/Common/CDottedVersion.h"

namespace veltomark_pkl {

namespace {

CFailure NotElf(const char* inDetail) {
  return CFailure(CFailureKind::system, ENOEXEC, "", inDetail);
}

// Reads the fields of one file by offset, in the file's byte order; any read outside
// the bytes marks the file invalid and gives 0.
class FieldReader {
 public:
  FieldReader(std::string_view inBytes, bool inBigEndian) : m_Bytes(inBytes), m_Big(inBigEndian) {}

  bool inside(std::uint64_t inOffset, std::uint64_t inSize) const {
    // Subtracting after the first test avoids offset + size, which could wrap around for huge
    // values taken from the file.
    return inOffset <= m_Bytes.size() && inSize <= m_Bytes.size() - inOffset;
  }
  std::uint64_t unsignedAt(std::uint64_t inOffset, unsigned inWidth) {
    if (!inside(inOffset, inWidth)) {
      valid = false;
      return 0;
    }
    std::uint64_t value = 0;
    for (unsigned i = 0; i < inWidth; ++i) {
      const unsigned byte =
          static_cast<unsigned char>(m_Bytes[inOffset + (m_Big ? i : inWidth - 1 - i)]);
      value = (value << 8) | byte;
    }
    return value;
  }
  // The NUL-ended string at inOffset of a table [inTable, inTable + inSize).
  std::string stringAt(std::uint64_t inTable, std::uint64_t inSize, std::uint64_t inOffset) {
    if (!inside(inTable, inSize) || inOffset >= inSize) {
      valid = false;
      return "";
    }
    const char* table = m_Bytes.data() + inTable;
    // strnlen stops at the table's end, so a last string without its NUL is cut there and does not
    // run on into other bytes.
    return std::string(table + inOffset, strnlen(table + inOffset, inSize - inOffset));
  }

  bool valid = true;

 private:
  std::string_view m_Bytes;
  bool m_Big;
};

// The section header fields used here, widened so that one struct serves both classes.
struct Section {
  std::uint32_t name, type, link, info;
  std::uint64_t offset, size;
};

// The most entries of one table that are read; a real file has far fewer.
constexpr std::uint64_t kMostEntries = 1 << 16;

}  // namespace

bool IsElfFile(std::string_view inBytes) {
  return inBytes.size() >= SELFMAG && std::memcmp(inBytes.data(), ELFMAG, SELFMAG) == 0;
}

CResult<CElfNeeds> ReadElfNeeds(std::string_view inBytes) {
  if (inBytes.size() < EI_NIDENT || !IsElfFile(inBytes)) return NotElf("not an ELF file");

  CElfNeeds needs;
  const unsigned char elfClass = static_cast<unsigned char>(inBytes[EI_CLASS]);
  const unsigned char order = static_cast<unsigned char>(inBytes[EI_DATA]);
  if ((elfClass != ELFCLASS32 && elfClass != ELFCLASS64) ||
      (order != ELFDATA2LSB && order != ELFDATA2MSB))
    return NotElf("an ELF file of an unknown class or byte order");

  needs.is64 = elfClass == ELFCLASS64;
  needs.bigEndian = order == ELFDATA2MSB;
  FieldReader read(inBytes, needs.bigEndian);
  const unsigned word = needs.is64 ? 8 : 4;  // addresses, offsets and sizes

  needs.machine = static_cast<std::uint16_t>(read.unsignedAt(18, 2));
  const std::uint64_t sectionsAt = read.unsignedAt(needs.is64 ? 40 : 32, word);
  const unsigned afterFlags = needs.is64 ? 52 : 40;  // e_ehsize's offset
  const std::uint64_t sectionSize = read.unsignedAt(afterFlags + 6, 2);
  const std::uint64_t sectionCount = read.unsignedAt(afterFlags + 8, 2);
  const std::uint64_t namesIndex = read.unsignedAt(afterFlags + 10, 2);
  if (!read.valid) return NotElf("an ELF header cut short");

  // A file without section headers (a core file, a stripped object) says nothing more.
  if (sectionCount == 0) return needs;
  const std::uint64_t wanted = needs.is64 ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr);
  if (sectionSize != wanted || !read.inside(sectionsAt, sectionCount * sectionSize) ||
      namesIndex >= sectionCount)
    return NotElf("ELF section headers outside the file");

  std::vector<Section> sections(sectionCount);
  for (std::uint64_t i = 0; i < sectionCount; ++i) {
    const std::uint64_t at = sectionsAt + i * sectionSize;
    Section& s = sections[i];
    s.name = static_cast<std::uint32_t>(read.unsignedAt(at, 4));
    s.type = static_cast<std::uint32_t>(read.unsignedAt(at + 4, 4));
    s.offset = read.unsignedAt(at + 8 + 2 * word, word);
    s.size = read.unsignedAt(at + 8 + 3 * word, word);
    s.link = static_cast<std::uint32_t>(read.unsignedAt(at + 8 + 4 * word, 4));
    s.info = static_cast<std::uint32_t>(read.unsignedAt(at + 12 + 4 * word, 4));
  }
  auto stringOf = [&](std::uint32_t inTable, std::uint64_t inOffset) -> std::string {
    if (inTable >= sections.size()) {
      read.valid = false;
      return "";
    }
    return read.stringAt(sections[inTable].offset, sections[inTable].size, inOffset);
  };

  for (const Section& section : sections) {
    if (!read.valid) break;
    needs.sections.push_back(stringOf(static_cast<std::uint32_t>(namesIndex), section.name));
    if (section.type == SHT_DYNAMIC) {
      const std::uint64_t entrySize = 2 * word;
      for (std::uint64_t n = 0; n < kMostEntries && (n + 1) * entrySize <= section.size; ++n) {
        const std::uint64_t at = section.offset + n * entrySize;
        const std::uint64_t tag = read.unsignedAt(at, word);
        if (!read.valid || tag == DT_NULL) break;
        if (tag == DT_NEEDED)
          needs.libraries.push_back(stringOf(section.link, read.unsignedAt(at + word, word)));
      }
    } else if (section.type == SHT_GNU_verneed) {
      // Elf32_Verneed and Elf64_Verneed have the same layout, as do the Vernaux.
      std::uint64_t at = section.offset;
      for (std::uint32_t n = 0; n < section.info && n < kMostEntries && read.valid; ++n) {
        const std::uint64_t count = read.unsignedAt(at + 2, 2);
        const std::string file = stringOf(section.link, read.unsignedAt(at + 4, 4));
        std::uint64_t auxAt = at + read.unsignedAt(at + 8, 4);
        for (std::uint64_t k = 0; k < count && read.valid; ++k) {
          needs.versions.emplace_back(file, stringOf(section.link, read.unsignedAt(auxAt + 8, 4)));
          const std::uint64_t next = read.unsignedAt(auxAt + 12, 4);
          if (next == 0) break;
          auxAt += next;
        }
        const std::uint64_t next = read.unsignedAt(at + 12, 4);
        if (next == 0) break;
        at += next;
      }
    }
  }
  if (!read.valid) return NotElf("ELF tables outside the file");

  return needs;
}

std::string ElfMachineName(const CElfNeeds& inNeeds) {
  // Some machine numbers cover several architectures: the class tells riscv64 from riscv32, and
  // the byte order tells ppc64 from ppc64le. A number not listed gives text such as "machine
  // 9999".
  switch (inNeeds.machine) {
    case EM_X86_64:
      return "x86_64";
    case EM_386:
      return "i686";
    case EM_AARCH64:
      return "aarch64";
    case EM_ARM:
      return "arm";
    case EM_RISCV:
      return inNeeds.is64 ? "riscv64" : "riscv32";
    case EM_PPC64:
      return inNeeds.bigEndian ? "ppc64" : "ppc64le";
    case EM_PPC:
      return "ppc";
    case EM_S390:
      return inNeeds.is64 ? "s390x" : "s390";
    case EM_MIPS:
      return inNeeds.is64 ? "mips64" : "mips";
    case EM_LOONGARCH:
      return "loongarch64";
    case EM_SPARCV9:
      return "sparc64";
  }
  return "machine " + std::to_string(inNeeds.machine);
}

std::optional<std::string> HighestGlibcVersion(const CElfNeeds& inNeeds) {
  std::optional<std::string> highest;
  constexpr std::string_view kPrefix = "GLIBC_";
  for (const auto& [file, version] : inNeeds.versions) {
    // The underscore in the prefix keeps out names such as GLIBCXX_3.4, which belong to the C++
    // library.
    if (!std::string_view(version).starts_with(kPrefix)) continue;
    const std::string number = version.substr(kPrefix.size());
    if (!IsDottedVersion(number)) continue;  // GLIBC_PRIVATE
    // GLIBC_2.17 followed by GLIBC_2.34 gives "2.34". With no numbered glibc version in the list,
    // the result stays empty.
    if (!highest || CompareDottedVersions(number, *highest) > 0) highest = number;
  }
  return highest;
}

}  // namespace veltomark_pkl
