// ISA-L's inflate and CRC-32, loaded from the shared library the first time they are
// asked for, so that a process that never inflates a large member never loads it,
// and one running where it is not installed inflates with zlib instead. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct inflate_state;

namespace veltomark_pkl {

struct CIsaLibrary {
  void (*initInflate)(inflate_state*) = nullptr;
  int (*inflateAll)(inflate_state*) = nullptr;
  uint32_t (*gzipCrc32)(uint32_t, const unsigned char*, uint64_t) = nullptr;

  // The library's functions, or null when the build has no ISA-L or it cannot be
  // loaded. Loaded once; it stays for the life of the process.
  static const CIsaLibrary* Get();
};

}  // namespace veltomark_pkl
