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
// A CGzipMemberCodec encodes and decodes one member at a time; each thread uses its
// own. Decoding checks everything: the header, the size field, that the deflate data
// ends exactly at the trailer, the input size and the CRC-32.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "PKLStandard/Common/CNonCopyable.h"

namespace veltomark_pkl {

class CGzipMemberCodec : CNonCopyable {
 public:
  static constexpr size_t HEADER_SIZE = 20;
  static constexpr size_t TRAILER_SIZE = 8;
  // Input bytes per member written: where the content says (CContentCut), from
  // MEMBER_MINIMUM to MEMBER_MAXIMUM, about MEMBER_INPUT on average. Members of 1 MiB
  // cost 0.35 % in size against one gzip -6 stream of header files, 0.1 % of binaries;
  // smaller ones cost more.
  static constexpr size_t MEMBER_MINIMUM = 768 << 10;
  static constexpr size_t MEMBER_AVERAGE = 256 << 10;  // past the minimum
  static constexpr size_t MEMBER_MAXIMUM = 1536 << 10;
  static constexpr size_t MEMBER_INPUT = MEMBER_MINIMUM + MEMBER_AVERAGE;
  // The largest member input and member size a reader accepts (bounds its memory).
  static constexpr size_t MAX_MEMBER_INPUT = 4 << 20;
  static constexpr size_t MAX_MEMBER_SIZE = 8 << 20;

  CGzipMemberCodec();
  ~CGzipMemberCodec();

  // True when inHeader (at least HEADER_SIZE bytes) starts like a member in this
  // form, whatever its size field says.
  static bool IsMemberHeader(const unsigned char* inHeader);

  // The member's total size when inHeader (at least HEADER_SIZE bytes) is the header
  // of a member in this form; nothing otherwise.
  static std::optional<uint32_t> MemberSize(const unsigned char* inHeader);

  // Replaces outMember by the member holding inInput (at most MAX_MEMBER_INPUT bytes;
  // empty for the end marker). False when the compressor fails.
  bool Encode(const unsigned char* inInput, size_t inLength, std::vector<unsigned char>& outMember);

  // Replaces outData by the content of the whole member inMember. False, for any
  // damage, when it is not exactly one valid member in this form.
  bool Decode(const unsigned char* inMember, size_t inLength, std::vector<unsigned char>& outData);

  // The threads this process may run on (its CPU affinity), at least 1.
  static unsigned UsableCores();

 private:
  struct CInflater;
  z_stream m_Deflate = {};
  bool m_DeflateReady = false;
  std::unique_ptr<CInflater> m_Inflater;
};

}  // namespace veltomark_pkl
