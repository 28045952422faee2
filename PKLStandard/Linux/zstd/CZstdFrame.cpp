/*
 * Packs one block of bytes into a size head plus a zstd frame, and unpacks such a pair again.
 * Encode leaves room for the head, compresses behind it and fills the head in once the compressed
 * size is known. Decode goes the other way: head, zstd header and exact length are checked before
 * the output is sized. Both keep their zstd context in the codec for the next call, so one codec
 * must not be used by two threads at once.
 */
#include "PKLStandard/Linux/zstd/CZstdFrame.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader, to see the window before decoding
#include <zstd.h>

#include <cstring>

namespace veltomark_pkl {

namespace {

// The 12 bytes that are the same in each head; the size field takes the other 4 of the 16.
constexpr unsigned char HEAD[CZstdFrameCodec::HEAD_SIZE - 4] = {0x50, 0x2a, 0x4d, 0x18, 8, 0,
                                                                0,    0,    'P',  'K',  4, 0};
// A zstd frame's magic number, its smallest header and its checksum.
constexpr unsigned char FRAME_MAGIC[4] = {0x28, 0xb5, 0x2f, 0xfd};
// Comes to 13; the 3 is the block header that even an empty frame holds.
constexpr size_t SMALLEST_FRAME = 4 + 2 + 3 + 4;

// Shifting gives the same bytes on any host: 300 (0x12c) becomes 2c 01 00 00.
void PutLittle32(unsigned char* outBytes, uint32_t inValue) {
  for (int i = 0; i < 4; ++i) outBytes[i] = static_cast<unsigned char>(inValue >> (8 * i));
}

// Each byte is widened before its shift, since a plain byte would become a signed int and 0x80 <<
// 24 does not fit one.
uint32_t GetLittle32(const unsigned char* inBytes) {
  return static_cast<uint32_t>(inBytes[0]) | static_cast<uint32_t>(inBytes[1]) << 8 |
         static_cast<uint32_t>(inBytes[2]) << 16 | static_cast<uint32_t>(inBytes[3]) << 24;
}

}  // namespace

// Each context is made at its first use, so a codec that just decodes never pays for a compressor.
struct CZstdFrameCodec::CContexts {
  struct CCompressFree {
    void operator()(ZSTD_CCtx* inContext) const { ZSTD_freeCCtx(inContext); }
  };
  struct CDecompressFree {
    void operator()(ZSTD_DCtx* inContext) const { ZSTD_freeDCtx(inContext); }
  };
  std::unique_ptr<ZSTD_CCtx, CCompressFree> compress;
  std::unique_ptr<ZSTD_DCtx, CDecompressFree> decompress;
};

CZstdFrameCodec::CZstdFrameCodec(int inLevel)
    : m_Level(inLevel), m_Contexts(std::make_unique<CContexts>()) {}

// Defined here because destroying the unique_ptr needs the complete CContexts, which the header
// only declares.
CZstdFrameCodec::~CZstdFrameCodec() = default;

int CZstdFrameCodec::MinLevel() {
  return 1;
}

int CZstdFrameCodec::MaxLevel() {
  return ZSTD_maxCLevel();
}

bool CZstdFrameCodec::IsFrameHead(const unsigned char* inHead) {
  return std::memcmp(inHead, HEAD, sizeof HEAD) == 0;
}

// The bound applies to head and frame together: a size field of 13 gives 29, one of 12 gives
// nothing.
std::optional<uint32_t> CZstdFrameCodec::FrameSize(const unsigned char* inHead) {
  if (!IsFrameHead(inHead)) return std::nullopt;
  uint32_t size = GetLittle32(inHead + sizeof HEAD);
  if (size < SMALLEST_FRAME || size > MAX_FRAME_SIZE - HEAD_SIZE) return std::nullopt;
  return static_cast<uint32_t>(HEAD_SIZE + size);
}

bool CZstdFrameCodec::Encode(const unsigned char* inInput, size_t inLength,
                             std::vector<unsigned char>& outFrame) {
  if (inLength > MAX_FRAME_INPUT) return false;
  ZSTD_CCtx* context = m_Contexts->compress.get();
  // Parameters stay set in a context across ZSTD_compress2 calls, so they are set just once.
  // Window log 23 is 8 MiB, equal to MAX_WINDOW, which keeps frames of every level decodable here.
  if (!context) {
    m_Contexts->compress.reset(ZSTD_createCCtx());
    context = m_Contexts->compress.get();
    // The frame records its content size (on by default for a one-shot compression)
    // and its checksum; it carries no dictionary id and nothing else that varies.
    if (!context ||
        ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, m_Level)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 1)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, 23))) {
      // A context with half its parameters set must not stay, or the next call would take it as
      // ready.
      m_Contexts->compress.reset();
      return false;
    }
  }
  size_t bound = ZSTD_compressBound(inLength);
  outFrame.resize(HEAD_SIZE + bound);
  // Stands in for the input of an empty frame, whose pointer may be null.
  unsigned char empty = 0;
  size_t written = ZSTD_compress2(context, outFrame.data() + HEAD_SIZE, bound,
                                  inLength ? inInput : &empty, inLength);
  if (ZSTD_isError(written) || HEAD_SIZE + written > MAX_FRAME_SIZE) return false;
  outFrame.resize(HEAD_SIZE + written);
  std::memcpy(outFrame.data(), HEAD, sizeof HEAD);
  PutLittle32(outFrame.data() + sizeof HEAD, static_cast<uint32_t>(written));
  return true;
}

bool CZstdFrameCodec::Decode(const unsigned char* inFrame, size_t inLength,
                             std::vector<unsigned char>& outData) {
  if (inLength < HEAD_SIZE) return false;
  // Reads the full 16 bytes of the head, hence the length check before it.
  std::optional<uint32_t> size = FrameSize(inFrame);
  if (!size || *size != inLength) return false;
  const unsigned char* frame = inFrame + HEAD_SIZE;
  const size_t frameLength = inLength - HEAD_SIZE;
  if (std::memcmp(frame, FRAME_MAGIC, sizeof FRAME_MAGIC) != 0) return false;
  ZSTD_frameHeader header;
  if (ZSTD_getFrameHeader(&header, frame, frameLength) != 0 || header.frameType != ZSTD_frame ||
      header.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN ||
      header.frameContentSize > MAX_FRAME_INPUT || header.windowSize > MAX_WINDOW ||
      header.dictID != 0 || !header.checksumFlag)
    return false;
  // Exactly one frame: nothing of the next one, no bytes left over.
  if (ZSTD_findFrameCompressedSize(frame, frameLength) != frameLength) return false;
  ZSTD_DCtx* context = m_Contexts->decompress.get();
  if (!context) {
    m_Contexts->decompress.reset(ZSTD_createDCtx());
    context = m_Contexts->decompress.get();
    if (!context) return false;
  }
  const auto length = static_cast<size_t>(header.frameContentSize);
  outData.resize(length);
  // An empty vector's data() may be null, so the empty end frame decodes into this byte with
  // capacity 0.
  unsigned char spare = 0;
  // Content that would decode to more than recorded stops with dstSize_tooSmall; the
  // decoder checks the recorded size and the checksum itself.
  size_t got =
      ZSTD_decompressDCtx(context, length ? outData.data() : &spare, length, frame, frameLength);
  return !ZSTD_isError(got) && got == length;
}

}  // namespace veltomark_pkl
