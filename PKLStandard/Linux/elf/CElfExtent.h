// How far an ELF file's own image reaches, from its header alone: the end of its
// section header table or of its program header table, whichever lies further. A file
// whose bytes go on past it carries something appended (a one-file bundle's tar and
// trailer). Plain function, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace veltomark_pkl {

// The first kElfHeaderLength bytes of a file are enough to ask.
constexpr std::size_t kElfHeaderLength = 64;

// The extent of the ELF file whose header inHeader holds; nothing when it is no ELF
// header or has no section headers to tell by.
std::optional<std::uint64_t> ElfFileExtent(std::string_view inHeader);

}  // namespace veltomark_pkl
