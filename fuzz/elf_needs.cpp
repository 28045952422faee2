// Reads arbitrary bytes as an ELF file's headers, the way pklpack reads a payload's
// programs: the reader must never read outside the bytes (AddressSanitizer catches
// it), and what it accepts must name a machine and only versions it found.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "PKLStandard/Common/CDottedVersion.h"
#include "PKLStandard/Linux/elf/CElfNeeds.h"
#include "fuzz/support/FuzzSupport.h"

using namespace veltomark_pkl;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize) {
  const std::string_view bytes(reinterpret_cast<const char*>(inData), inSize);
  auto needs = ReadElfNeeds(bytes);
  if (!needs) {
    if (needs.failure().detail.empty()) pklfuzz::Violation("a refusal without a reason");
    return 0;
  }
  if (!IsElfFile(bytes)) pklfuzz::Violation("bytes without the ELF magic accepted");
  if (ElfMachineName(*needs).empty()) pklfuzz::Violation("a machine without a name");
  if (std::optional<std::string> glibc = HighestGlibcVersion(*needs)) {
    if (!IsDottedVersion(*glibc)) pklfuzz::Violation("a glibc version that is not a number");
    bool found = false;
    for (const auto& [file, version] : needs->versions) found |= version == "GLIBC_" + *glibc;
    if (!found) pklfuzz::Violation("a glibc version the file does not name");
  }
  return 0;
}
