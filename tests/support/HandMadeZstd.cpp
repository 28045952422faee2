/*
 * Builds and takes apart zstd files in which each frame follows a head that records its length.
 * One path cuts plain bytes into pieces and runs each through the project's codec, closing with an
 * encoded empty piece. Another writes head and frame header by hand around blocks the library
 * really compressed, so the header fields can disagree with the content. The walker relies on the
 * recorded lengths alone and decompresses nothing.
 */
#include "tests/support/HandMadeZstd.h"

#include <gtest/gtest.h>
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_frameHeaderSize, to take a frame apart
#include <zstd.h>

#include <algorithm>
#include <vector>

#include "PKLStandard/Common/CContentCut.h"
#include "PKLStandard/Linux/zstd/CZstdFrame.h"

namespace pkltest {

namespace {

using veltomark_pkl::CZstdFrameCodec;

// Needs four bytes from inAt on, since nothing here checks the range. Bytes 10 02 00 00 (hex) give
// 528.
std::uint32_t Little32(const std::string& inBytes, size_t inAt) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(inBytes[inAt + static_cast<size_t>(i)]);
  return value;
}

void AppendLittle(std::string& ioBytes, std::uint64_t inValue, int inBytes) {
  for (int i = 0; i < inBytes; ++i) ioBytes += static_cast<char>(inValue >> (8 * i));
}

std::string Encode(CZstdFrameCodec& ioCodec, const std::string& inPlain) {
  std::vector<unsigned char> frame;
  EXPECT_TRUE(ioCodec.Encode(reinterpret_cast<const unsigned char*>(inPlain.data()), inPlain.size(),
                             frame));
  return std::string(frame.begin(), frame.end());
}

}  // namespace

std::vector<ZstdFrameAt> ZstdFrames(const std::string& inFile) {
  std::vector<ZstdFrameAt> out;
  for (size_t at = 0; at + CZstdFrameCodec::HEAD_SIZE <= inFile.size();) {
    // The first head that does not match ends the walk, and the frames found so far are returned.
    if (inFile.compare(at, 4, "\x50\x2a\x4d\x18") != 0 || inFile.compare(at + 8, 2, "PK") != 0)
      break;
    // The recorded length leaves out the head itself. It is not compared with the bytes left, so
    // the last frame listed may reach past the end of a truncated file.
    size_t size = CZstdFrameCodec::HEAD_SIZE + Little32(inFile, at + 12);
    out.push_back({at, size});
    at += size;
  }
  return out;
}

std::string ZstdFramed(const std::string& inPlain, int inLevel) {
  CZstdFrameCodec codec(inLevel);
  veltomark_pkl::CContentCut cut(CZstdFrameCodec::FRAME_MINIMUM, CZstdFrameCodec::FRAME_AVERAGE,
                                 CZstdFrameCodec::FRAME_MAXIMUM);
  std::string file;
  for (size_t at = 0; at < inPlain.size();) {
    size_t length =
        cut.Next(reinterpret_cast<const unsigned char*>(inPlain.data()) + at, inPlain.size() - at);
    // A zero length takes all the rest as one piece; without this the loop would never advance.
    if (length == 0) length = inPlain.size() - at;
    file += Encode(codec, inPlain.substr(at, length));
    at += length;
  }
  return file + Encode(codec, "");
}

std::string HandMadeZstdFrame(const std::string& inContent, const ZstdHeader& inHeader) {
  // Real blocks: compress, then drop the library's own header (and checksum).
  std::string real(ZSTD_compressBound(inContent.size()), '\0');
  ZSTD_CCtx* context = ZSTD_createCCtx();
  // Forced on whatever inHeader asks for, because the last four bytes are cut off below as the
  // checksum.
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
  size_t written =
      ZSTD_compress2(context, real.data(), real.size(), inContent.data(), inContent.size());
  ZSTD_freeCCtx(context);
  EXPECT_FALSE(ZSTD_isError(written));
  real.resize(written);
  size_t headerSize = ZSTD_frameHeaderSize(real.data(), real.size());
  EXPECT_FALSE(ZSTD_isError(headerSize));
  std::string blocks = real.substr(headerSize, real.size() - headerSize - 4);
  std::string checksum = real.substr(real.size() - 4);

  // Frame header descriptor: content size field of 8 bytes or none, never a single
  // segment (so the window descriptor is there), checksum flag, dictionary id of 4 bytes.
  unsigned descriptor = (inHeader.recordedSize ? 3u << 6 : 0u) | (inHeader.checksum ? 4u : 0u) |
                        (inHeader.dictionary ? 3u : 0u);
  std::string frame = "\x28\xb5\x2f\xfd";
  frame += static_cast<char>(descriptor);
  // The exponent sits in the upper five bits and the mantissa stays zero, so the window is exactly
  // 2^windowLog: 20 gives 10 << 3 = 0x50. A windowLog under 10 cannot be expressed.
  frame += static_cast<char>((inHeader.windowLog - 10) << 3);
  if (inHeader.dictionary) AppendLittle(frame, inHeader.dictionary, 4);
  // Written as given, even when it differs from the size of inContent.
  if (inHeader.recordedSize) AppendLittle(frame, *inHeader.recordedSize, 8);
  frame += blocks;
  if (inHeader.checksum) frame += checksum;

  std::string head = "\x50\x2a\x4d\x18\x08";
  head += std::string(3, '\0');
  head += "PK\x04";
  // Added on its own because appending a string literal stops at its first zero byte.
  head += '\0';
  AppendLittle(head, frame.size(), 4);
  return head + frame;
}

std::string ZstdEndMarker() {
  CZstdFrameCodec codec;
  return Encode(codec, "");
}

}  // namespace pkltest
