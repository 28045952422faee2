// The payload's zstd form: a standard zstd stream (RFC 8878) made of independent
// frames, so that any zstd reader unpacks it as one stream while we compress and decode
// frames on several threads. Each frame holds at most FRAME_MAXIMUM bytes of the tar
// stream and is preceded by a skippable frame that gives its size, the same 16 bytes
// each time:
//
//   50 2a 4d 18         skippable frame, magic 0x184D2A50
//   08 00 00 00         8 bytes of content
//   'P' 'K' 04 00       id "PK", length 4
//   s0 s1 s2 s3         the size in bytes of the zstd frame that follows, unsigned
//                       32-bit little-endian
//
// followed by one zstd frame (magic 28 b5 2f fd) that records its content size and ends
// with its content checksum, with no dictionary and no time or other varying field.
// Frame and size head together are what the frame reader (CFrameFormat.h) takes as a
// frame. The last frame is empty (content size 0) and marks the end, so that a file
// cut at a frame boundary is noticed. A reader knows from the first head that the file
// is in this form and finds every frame without decoding.
//
// Decoding checks everything and bounds memory before it allocates: the head, that the
// zstd frame fills exactly the size given, a content size that is recorded and at most
// MAX_FRAME_INPUT, a window of at most MAX_WINDOW, no dictionary, the checksum present
// and matching. A frame then costs at most MAX_FRAME_SIZE compressed and
// MAX_FRAME_INPUT decoded bytes. Each thread uses a codec of its own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "PKLStandard/Common/CNonCopyable.h"
#include "PKLStandard/Linux/frames/CFrameFormat.h"

namespace veltomark_pkl {

class CZstdFrameCodec : public CFrameCodec, CNonCopyable {
 public:
  static constexpr size_t HEAD_SIZE = 16;
  // Input bytes per frame written: where the content says (CContentCut), from
  // FRAME_MINIMUM to FRAME_MAXIMUM, about 4 MiB on average. Frames of 4 MiB come 2-5 %
  // smaller than frames of 1 MiB at the same level; larger ones gain little more.
  static constexpr size_t FRAME_MINIMUM = 3 << 20;
  static constexpr size_t FRAME_AVERAGE = 1 << 20;  // past the minimum
  static constexpr size_t FRAME_MAXIMUM = 6 << 20;
  // The largest frame content, window and frame (head included) a reader accepts.
  static constexpr size_t MAX_FRAME_INPUT = 8 << 20;
  static constexpr size_t MAX_WINDOW = 8 << 20;
  static constexpr size_t MAX_FRAME_SIZE = (8 << 20) + (64 << 10);
  // The level written when none is given: the smallest payloads at a packing time no
  // longer than the gzip form's (measured in bench/fullcycle).
  static constexpr int DEFAULT_LEVEL = 6;

  explicit CZstdFrameCodec(int inLevel = DEFAULT_LEVEL);
  ~CZstdFrameCodec() override;

  // The levels the compressor takes.
  static int MinLevel();
  static int MaxLevel();

  // True when inHead (at least HEAD_SIZE bytes) starts like a frame in this form,
  // whatever its size field says.
  static bool IsFrameHead(const unsigned char* inHead);
  // The frame's total size, head included, when inHead is the head of a frame in this
  // form within the bounds; nothing otherwise.
  static std::optional<uint32_t> FrameSize(const unsigned char* inHead);

  bool Encode(const unsigned char* inInput, size_t inLength,
              std::vector<unsigned char>& outFrame) override;
  bool Decode(const unsigned char* inFrame, size_t inLength,
              std::vector<unsigned char>& outData) override;

 private:
  struct CContexts;
  int m_Level;
  std::unique_ptr<CContexts> m_Contexts;
};

class CZstdFrameFormat : public CFrameFormat {
 public:
  // inLevel is the level frames are written at; reading ignores it.
  explicit CZstdFrameFormat(int inLevel = CZstdFrameCodec::DEFAULT_LEVEL) : m_Level(inLevel) {}

  size_t HeadSize() const override { return CZstdFrameCodec::HEAD_SIZE; }
  bool StartsFrame(const unsigned char* inHead) const override {
    return CZstdFrameCodec::IsFrameHead(inHead);
  }
  std::optional<uint32_t> FrameSize(const unsigned char* inHead) const override {
    return CZstdFrameCodec::FrameSize(inHead);
  }
  size_t FrameMinimum() const override { return CZstdFrameCodec::FRAME_MINIMUM; }
  size_t FrameAverage() const override { return CZstdFrameCodec::FRAME_AVERAGE; }
  size_t FrameMaximum() const override { return CZstdFrameCodec::FRAME_MAXIMUM; }
  // Frames of tar streams compress to 0.1 MiB or more.
  size_t SmallestFrame() const override { return 128 * 1024; }
  // One frame per thread being decoded, up to four (they outrun writing the files), the
  // one being read and one ready after it.
  size_t FramesInFlight(unsigned inThreads) const override { return std::min(inThreads, 4u) + 2; }
  std::unique_ptr<CFrameCodec> NewCodec() const override {
    return std::make_unique<CZstdFrameCodec>(m_Level);
  }

 private:
  int m_Level;
};

}  // namespace veltomark_pkl
