// The payload's zstd form taken apart and put together by hand: its frames found by
// their size heads, and frames whose header says what a hostile file would say (a huge
// window or content size, none, a dictionary, no checksum) around real compressed
// blocks, for the tests of damaged and hostile zstd payloads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pkltest {

struct ZstdFrameAt {
  size_t offset;  // of the size head
  size_t size;    // head and zstd frame
};

// The frames of a file in the payload's zstd form, in order, up to the first that is
// not in that form.
std::vector<ZstdFrameAt> ZstdFrames(const std::string& inFile);

// The plain bytes in the payload's zstd form at inLevel: frames cut where the content
// says, and the end marker.
std::string ZstdFramed(const std::string& inPlain, int inLevel);

struct ZstdHeader {
  std::optional<std::uint64_t> recordedSize;  // the frame content size field, or none
  unsigned windowLog = 22;                    // written as the window descriptor
  bool checksum = true;
  std::uint32_t dictionary = 0;  // a dictionary id when not 0
};

// A zstd frame with inHeader's fields whose blocks are inContent compressed, behind
// the payload form's size head: decodable by any zstd reader that accepts the header.
std::string HandMadeZstdFrame(const std::string& inContent, const ZstdHeader& inHeader);

// The end marker of the payload's zstd form (the frame of no content).
std::string ZstdEndMarker();

}  // namespace pkltest
