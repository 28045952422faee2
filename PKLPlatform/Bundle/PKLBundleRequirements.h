// What a bundle's payload needs of the machine that opens it, as pklpack create
// records it in Info.plist: the payload's unpacked size (bytes of its files and its
// number of entries), the machine its programs are built for and the newest glibc
// symbol version they need. A bundle made before these were recorded has none of
// them, and nothing is checked. Plain values, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "PKLPlatform/Bundle/PKLPropertyList.h"

namespace veltomark_pkl {

struct PKLBundleRequirements {
  std::optional<std::uint64_t> payloadBytes;
  std::optional<std::uint64_t> payloadEntries;
  std::optional<std::string> architecture;  // as uname -m names it: "x86_64"
  std::optional<std::string> glibcVersion;  // "2.34"

  // The values Info.plist holds; one that is not a plain decimal number (or, for the
  // glibc version, a dotted version) is taken as not recorded.
  static PKLBundleRequirements fromInfo(const PKLPropertyList& inInfo);
  // Sets the recorded values as strings, leaving the others out.
  void writeTo(PKLPropertyList& ioInfo) const;

  bool operator==(const PKLBundleRequirements&) const = default;
};

// Whether a machine the kernel names inMachine (uname -m) runs programs built for
// inArchitecture: the same name, or one of the same family ("i686" on "i386".."i686",
// "arm" on any "arm..." machine).
bool PKLMachineRunsArchitecture(const std::string& inMachine, const std::string& inArchitecture);

}  // namespace veltomark_pkl
