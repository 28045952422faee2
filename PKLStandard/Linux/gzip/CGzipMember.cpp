#include "PKLStandard/Linux/gzip/CGzipMember.h"

#include <algorithm>
#include <cstring>

#ifdef PKL_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif
#ifdef PKL_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include "PKLStandard/Common/CContentCut.h"
#include "PKLStandard/Linux/gzip/CIsaLibrary.h"

namespace veltomark_pkl {

namespace {

// Where a member's deflate data ends a block: on average every 24 KiB of input, at most
// every 64 KiB. A sync flush costs an empty stored block (5 bytes) and the new block's
// code tables.
constexpr size_t SYNC_MINIMUM = 8 * 1024;
constexpr size_t SYNC_AVERAGE = 16 * 1024;
constexpr size_t SYNC_MAXIMUM = 64 * 1024;
constexpr size_t SYNC_COST = 8;

// The 16 constant bytes of the header; the four left out are the member's size, which Encode puts
// in at offset 16.
constexpr unsigned char HEADER[CGzipMemberCodec::HEADER_SIZE - 4] = {
    0x1f, 0x8b, 8, 4, 0, 0, 0, 0, 0, 3, 8, 0, 'P', 'K', 4, 0};

// Shifting makes the result independent of the host's byte order: 0x00012345 is stored as 45 23 01
// 00.
void PutLittle32(unsigned char* outBytes, uint32_t inValue) {
  for (int i = 0; i < 4; ++i) outBytes[i] = static_cast<unsigned char>(inValue >> (8 * i));
}

uint32_t GetLittle32(const unsigned char* inBytes) {
  return static_cast<uint32_t>(inBytes[0]) | static_cast<uint32_t>(inBytes[1]) << 8 |
         static_cast<uint32_t>(inBytes[2]) << 16 | static_cast<uint32_t>(inBytes[3]) << 24;
}

// Members at least this large are inflated, and their CRC taken, by ISA-L where it
// can be loaded. Smaller ones go to libdeflate, linked in and about twice as quick as
// zlib (zlib where the build has no libdeflate): a process that only meets small
// members never loads ISA-L.
constexpr size_t ISAL_THRESHOLD = 64 * 1024;

// Null sends the caller on to the smaller decoder: for data under the threshold, without asking
// for the library at all, and for larger data when the library cannot be had.
const CIsaLibrary* IsaFor(size_t inLength) {
  return inLength >= ISAL_THRESHOLD ? CIsaLibrary::Get() : nullptr;
}

uint32_t Crc32(const unsigned char* inData, size_t inLength) {
  if (const CIsaLibrary* isal = IsaFor(inLength)) return isal->gzipCrc32(0, inData, inLength);
#ifdef PKL_HAVE_LIBDEFLATE
  return libdeflate_crc32(0, inData, inLength);
#else
  uLong crc = crc32(0L, Z_NULL, 0);
  while (inLength > 0) {
    // zlib counts in uInt, which may be narrower than size_t, so longer data goes in steps of at
    // most 1 GiB.
    uInt step = static_cast<uInt>(std::min<size_t>(inLength, 1u << 30));
    crc = crc32(crc, inData, step);
    inData += step;
    inLength -= step;
  }
  return static_cast<uint32_t>(crc);
#endif
}

}  // namespace

// Raw inflate of one member's deflate data into a buffer of the announced size.
struct CGzipMemberCodec::CInflater {
  z_stream stream = {};
  // Set once inflateInit2 has succeeded; only then may the stream be reset or ended.
  bool ready = false;
#ifdef PKL_HAVE_ISAL
  // Made for the first large member, and not zeroed: ISA-L sets what it uses, and
  // the rest of its large state is never touched.
  std::unique_ptr<inflate_state> isal;
#endif
#ifdef PKL_HAVE_LIBDEFLATE
  struct CDecompressorFree {
    void operator()(libdeflate_decompressor* inDecompressor) const {
      libdeflate_free_decompressor(inDecompressor);
    }
  };
  std::unique_ptr<libdeflate_decompressor, CDecompressorFree> small;
#endif

  ~CInflater() {
    if (ready) inflateEnd(&stream);
  }

  // True only when the data is used up to its last byte and gives exactly inOutLength bytes; each
  // decoder below checks both. outData may be null when inOutLength is 0.
  bool Inflate(const unsigned char* inData, size_t inLength, unsigned char* outData,
               size_t inOutLength) {
#ifdef PKL_HAVE_ISAL
    if (const CIsaLibrary* library = IsaFor(inOutLength)) {
      if (!isal) isal = std::make_unique_for_overwrite<inflate_state>();
      // Needed for each member: the state starts out uninitialised and later holds what the last
      // member left. The fields below are set after it, since it clears them.
      library->initInflate(isal.get());
      isal->next_in = const_cast<unsigned char*>(inData);
      isal->avail_in = static_cast<uint32_t>(inLength);
      isal->next_out = outData;
      isal->avail_out = static_cast<uint32_t>(inOutLength);
      isal->crc_flag = ISAL_DEFLATE;
      int rc = library->inflateAll(isal.get());
      return rc == ISAL_DECOMP_OK && isal->block_state == ISAL_BLOCK_FINISH &&
             isal->avail_in == 0 && isal->total_out == inOutLength;
    }
#endif
    // A valid address for the decoder when no output is expected, as for the end marker, where
    // outData can be null. Nothing is written to it, since the length given is 0.
    unsigned char spare = 0;
#ifdef PKL_HAVE_LIBDEFLATE
    if (!small) small.reset(libdeflate_alloc_decompressor());
    if (!small) return false;
    size_t read = 0;
    size_t written = 0;
    // Data that would inflate to more than announced stops with INSUFFICIENT_SPACE.
    return libdeflate_deflate_decompress_ex(small.get(), inData, inLength,
                                            inOutLength ? outData : &spare, inOutLength, &read,
                                            &written) == LIBDEFLATE_SUCCESS &&
           read == inLength && written == inOutLength;
#else
    if (!ready) {
      // Negative window bits mean raw deflate, with no wrapper for zlib to look for.
      ready = inflateInit2(&stream, -MAX_WBITS) == Z_OK;
      if (!ready) return false;
    } else if (inflateReset(&stream) != Z_OK) {
      return false;
    }
    stream.next_in = const_cast<unsigned char*>(inData);
    // Decode has already limited both lengths to a few MiB, so they fit uInt.
    stream.avail_in = static_cast<uInt>(inLength);
    stream.next_out = inOutLength ? outData : &spare;
    stream.avail_out = static_cast<uInt>(inOutLength);
    // Data that would inflate to more than announced stops with Z_BUF_ERROR.
    return inflate(&stream, Z_FINISH) == Z_STREAM_END && stream.avail_in == 0 &&
           stream.avail_out == 0;
#endif
  }
};

CGzipMemberCodec::CGzipMemberCodec() : m_Inflater(std::make_unique<CInflater>()) {}

// Defined here and not in the header because destroying m_Inflater needs the complete CInflater.
CGzipMemberCodec::~CGzipMemberCodec() {
  if (m_DeflateReady) deflateEnd(&m_Deflate);
}

// Compares bytes 0 to 3 and 10 to 15. Bytes 4 to 9 (time, flags and system) are passed over, so a
// member differing only there is still recognised.
bool CGzipMemberCodec::IsMemberHeader(const unsigned char* inHeader) {
  return std::memcmp(inHeader, HEADER, 4) == 0 && std::memcmp(inHeader + 10, HEADER + 10, 6) == 0;
}

std::optional<uint32_t> CGzipMemberCodec::MemberSize(const unsigned char* inHeader) {
  if (!IsMemberHeader(inHeader)) return std::nullopt;
  uint32_t size = GetLittle32(inHeader + 16);
  // The least possible is 20 + 8 + 2 = 30 bytes, as even empty input takes two bytes of deflate
  // data.
  if (size < HEADER_SIZE + TRAILER_SIZE + 2 || size > MAX_MEMBER_SIZE) return std::nullopt;
  return size;
}

bool CGzipMemberCodec::Encode(const unsigned char* inInput, size_t inLength,
                              std::vector<unsigned char>& outMember) {
  if (inLength > MAX_MEMBER_INPUT) return false;
  if (!m_DeflateReady) {
    // Level 6 as gzip's default; raw deflate, the gzip wrapper is written here.
    m_DeflateReady =
        deflateInit2(&m_Deflate, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    if (!m_DeflateReady) return false;
  } else if (deflateReset(&m_Deflate) != Z_OK) {
    return false;
  }
  // The deflate data ends a block, byte-aligned, where the content says (a sync flush:
  // the window is kept, so this costs little), so that after an edit the blocks that
  // follow it come out as the same bytes once the window holds the same data again.
  CContentCut cut(SYNC_MINIMUM, SYNC_AVERAGE, SYNC_MAXIMUM);
  size_t bound = deflateBound(&m_Deflate, static_cast<uLong>(inLength)) +
                 SYNC_COST * (inLength / SYNC_MINIMUM + 1);
  outMember.resize(HEADER_SIZE + bound + TRAILER_SIZE);
  unsigned char empty = 0;
  m_Deflate.next_out = outMember.data() + HEADER_SIZE;
  m_Deflate.avail_out = static_cast<uInt>(bound);
  size_t at = 0;
  while (at < inLength) {
    size_t piece = cut.Next(inInput + at, inLength - at);
    if (piece == 0) piece = inLength - at;
    m_Deflate.next_in = const_cast<unsigned char*>(inInput + at);
    m_Deflate.avail_in = static_cast<uInt>(piece);
    at += piece;
    int flush = at < inLength ? Z_SYNC_FLUSH : Z_FINISH;
    int rc = deflate(&m_Deflate, flush);
    if (flush == Z_FINISH ? rc != Z_STREAM_END : rc != Z_OK || m_Deflate.avail_in != 0)
      return false;
  }
  if (inLength == 0) {
    m_Deflate.next_in = &empty;
    m_Deflate.avail_in = 0;
    if (deflate(&m_Deflate, Z_FINISH) != Z_STREAM_END) return false;
  }
  size_t size = HEADER_SIZE + (bound - m_Deflate.avail_out) + TRAILER_SIZE;
  outMember.resize(size);
  std::memcpy(outMember.data(), HEADER, sizeof HEADER);
  PutLittle32(outMember.data() + 16, static_cast<uint32_t>(size));
  PutLittle32(outMember.data() + size - 8, Crc32(inInput, inLength));
  PutLittle32(outMember.data() + size - 4, static_cast<uint32_t>(inLength));
  return true;
}

bool CGzipMemberCodec::Decode(const unsigned char* inMember, size_t inLength,
                              std::vector<unsigned char>& outData) {
  // MemberSize reads the full header, so there must be that many bytes before it is called.
  if (inLength < HEADER_SIZE + TRAILER_SIZE) return false;
  std::optional<uint32_t> size = MemberSize(inMember);
  if (!size || *size != inLength) return false;
  uint32_t crc = GetLittle32(inMember + inLength - 8);
  uint32_t length = GetLittle32(inMember + inLength - 4);
  // Checked before the resize, so that a damaged trailer cannot ask for up to 4 GiB.
  if (length > MAX_MEMBER_INPUT) return false;
  outData.resize(length);
  if (!m_Inflater->Inflate(inMember + HEADER_SIZE, inLength - HEADER_SIZE - TRAILER_SIZE,
                           outData.data(), length))
    return false;
  // When this fails outData already holds the inflated bytes, which the caller must not use.
  return Crc32(outData.data(), length) == crc;
}

}  // namespace veltomark_pkl
