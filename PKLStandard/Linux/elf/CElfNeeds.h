// What an ELF file asks of the system that loads it, read from its headers alone: the
// machine it is built for, the libraries it names (DT_NEEDED), the symbol versions it
// needs (.gnu.version_r) and its section names. Reads 32- and 64-bit files of either
// byte order from bytes in memory; never trusts an offset or a count of the file.
// Plain functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "PKLStandard/Common/CResult.h"

namespace veltomark_pkl {

struct CElfNeeds {
  std::uint16_t machine = 0;  // e_machine
  bool is64 = false;
  bool bigEndian = false;
  std::vector<std::string> libraries;                         // DT_NEEDED
  std::vector<std::pair<std::string, std::string>> versions;  // library, version
  std::vector<std::string> sections;                          // section names
};

// Whether inBytes starts with the ELF magic number (four bytes are enough to ask).
bool IsElfFile(std::string_view inBytes);

// The needs of the ELF file held in inBytes; ENOEXEC (detail: what is wrong, no
// context) when the bytes are not an ELF file or its tables point outside them.
CResult<CElfNeeds> ReadElfNeeds(std::string_view inBytes);

// The machine's name as the kernel reports it (uname -m) for the file's machine,
// class and byte order: "x86_64", "aarch64", "i686", "arm", "ppc64le", ...;
// "machine <number>" for one not known here.
std::string ElfMachineName(const CElfNeeds& inNeeds);

// The highest GLIBC_<number> version the file needs ("2.34"); nothing when it needs
// none (a static program, or one that needs no versioned symbol of the C library).
std::optional<std::string> HighestGlibcVersion(const CElfNeeds& inNeeds);

}  // namespace veltomark_pkl
