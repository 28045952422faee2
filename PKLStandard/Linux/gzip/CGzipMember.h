// The payload's compressed form: a standard gzip file (RFC 1952) made of independent
// members, so that any gzip reader unpacks it as one stream while we compress and
// inflate members on several threads. Each member holds the deflate data of at most
// MEMBER_MAXIMUM bytes of the tar stream, and every member header is the same 20 bytes:
//
//   1f 8b 08 04         gzip, deflate, FLG = FEXTRA
//   00 00 00 00 00 03   MTIME 0, XFL 0, OS Unix
//   08 00               XLEN 8: one extra subfield
//   'P' 'K' 04 00       subfield id "PK", length 4
//   s0 s1 s2 s3         the member's total size in bytes, header to trailer,
//                       unsigned 32-bit little-endian
//
// followed by raw deflate data and the usual trailer (CRC-32 and input size, both
// little-endian). The last member is empty (input size 0) and marks the end, so
// that a file cut at a member boundary is noticed. A reader knows from the first
// header that the file is in this form and finds every member without inflating.
//
// CGzipMemberFormat is this form for the parallel frame reader and writer
// (CFrameFormat.h). A CGzipMemberCodec encodes and decodes one member at a time; each
// thread uses its own. Decoding checks everything: the header, the size field, that
// the deflate data ends exactly at the trailer, the input size and the CRC-32.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "PKLStandard/Common/CNonCopyable.h"
#include "PKLStandard/Linux/frames/CFrameFormat.h"

namespace veltomark_pkl {

class CGzipMemberCodec : public CFrameCodec, CNonCopyable {
 public:
  static constexpr size_t HEADER_SIZE = 20;
  static constexpr size_t TRAILER_SIZE = 8;
  // Input bytes per member written: where the content says (CContentCut), from
  // MEMBER_MINIMUM to MEMBER_MAXIMUM, about MEMBER_INPUT on average. Members of 1 MiB
  // cost 0.35 % in size against one gzip -6 stream of header files, 0.1 % of binaries;
  // smaller ones cost more. The maximum lies far past the average so that new content
  // seldom ends a member by its length (a stretch without a cut: one member in twenty
  // at 1.5 MiB, one in eight thousand at 3 MiB), which moves the cuts after it.
  static constexpr size_t MEMBER_MINIMUM = 768 << 10;
  static constexpr size_t MEMBER_AVERAGE = 256 << 10;  // past the minimum
  static constexpr size_t MEMBER_MAXIMUM = 3 << 20;
  static constexpr size_t MEMBER_INPUT = MEMBER_MINIMUM + MEMBER_AVERAGE;
  // The largest member input and member size a reader accepts (bounds its memory).
  static constexpr size_t MAX_MEMBER_INPUT = 4 << 20;
  static constexpr size_t MAX_MEMBER_SIZE = 8 << 20;

  CGzipMemberCodec();
  ~CGzipMemberCodec() override;

  // True when inHeader (at least HEADER_SIZE bytes) starts like a member in this
  // form, whatever its size field says.
  static bool IsMemberHeader(const unsigned char* inHeader);

  // The member's total size when inHeader (at least HEADER_SIZE bytes) is the header
  // of a member in this form; nothing otherwise.
  static std::optional<uint32_t> MemberSize(const unsigned char* inHeader);

  // Replaces outMember by the member holding inInput (at most MAX_MEMBER_INPUT bytes;
  // empty for the end marker). False when the compressor fails.
  bool Encode(const unsigned char* inInput, size_t inLength,
              std::vector<unsigned char>& outMember) override;

  // Replaces outData by the content of the whole member inMember. False, for any
  // damage, when it is not exactly one valid member in this form.
  bool Decode(const unsigned char* inMember, size_t inLength,
              std::vector<unsigned char>& outData) override;

 private:
  struct CInflater;
  z_stream m_Deflate = {};
  bool m_DeflateReady = false;
  std::unique_ptr<CInflater> m_Inflater;
};

class CGzipMemberFormat : public CFrameFormat {
 public:
  size_t HeadSize() const override { return CGzipMemberCodec::HEADER_SIZE; }
  bool StartsFrame(const unsigned char* inHead) const override {
    return CGzipMemberCodec::IsMemberHeader(inHead);
  }
  std::optional<uint32_t> FrameSize(const unsigned char* inHead) const override {
    return CGzipMemberCodec::MemberSize(inHead);
  }
  size_t FrameMinimum() const override { return CGzipMemberCodec::MEMBER_MINIMUM; }
  size_t FrameAverage() const override { return CGzipMemberCodec::MEMBER_AVERAGE; }
  size_t FrameMaximum() const override { return CGzipMemberCodec::MEMBER_MAXIMUM; }
  // Two members of the average input per thread, each beside as many compressed bytes:
  // where members run to the maximum, fewer are held at once.
  size_t BytesInFlight(unsigned inThreads) const override {
    return 4 * size_t{inThreads} * CGzipMemberCodec::MEMBER_INPUT;
  }
  // Members compress to 0.1 MiB or more.
  size_t SmallestFrame() const override { return 128 * 1024; }
  std::unique_ptr<CFrameCodec> NewCodec() const override {
    return std::make_unique<CGzipMemberCodec>();
  }
};

}  // namespace veltomark_pkl
