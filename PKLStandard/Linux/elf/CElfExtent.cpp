#include "PKLStandard/Linux/elf/CElfExtent.h"

#include <elf.h>

#include <algorithm>
#include <cstdint>

#include "PKLStandard/Linux/elf/CElfNeeds.h"

namespace veltomark_pkl {

std::optional<std::uint64_t> ElfFileExtent(std::string_view inHeader) {
  if (inHeader.size() < kElfHeaderLength || !IsElfFile(inHeader)) return std::nullopt;
  const bool is64 = static_cast<unsigned char>(inHeader[EI_CLASS]) == ELFCLASS64;
  const bool bigEndian = static_cast<unsigned char>(inHeader[EI_DATA]) == ELFDATA2MSB;
  auto field = [&](std::size_t inAt, std::size_t inWidth) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < inWidth; ++i) {
      const auto byte =
          static_cast<unsigned char>(inHeader[inAt + (bigEndian ? i : inWidth - 1 - i)]);
      value = (value << 8) | byte;
    }
    return value;
  };
  const std::size_t word = is64 ? 8 : 4;
  const std::uint64_t programsAt = field(is64 ? 32 : 28, word);
  const std::uint64_t sectionsAt = field(is64 ? 40 : 32, word);
  const std::size_t sizes = is64 ? 54 : 42;  // e_phentsize, then e_phnum, e_shentsize, e_shnum
  const std::uint64_t programEnd = programsAt + field(sizes, 2) * field(sizes + 2, 2);
  const std::uint64_t sectionCount = field(sizes + 6, 2);
  const std::uint64_t sectionBytes = field(sizes + 4, 2) * sectionCount;
  if (sectionCount == 0 || sectionsAt > UINT64_MAX - sectionBytes || programEnd < programsAt)
    return std::nullopt;
  return std::max(programEnd, sectionsAt + sectionBytes);
}

}  // namespace veltomark_pkl
