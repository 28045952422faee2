// A compressed form made of independent frames whose heads say how long each frame is,
// so that a reader finds every frame without decoding and decodes them on several
// threads, and a writer compresses pieces of the input on several threads. Every file
// in such a form ends with the frame of no input, so that a file cut at a frame
// boundary is noticed. A format object is shared by all threads and never changes; each
// thread encodes and decodes with a codec of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace veltomark_pkl {

class CFrameCodec {
 public:
  virtual ~CFrameCodec() = default;

  // Replaces outFrame by the frame holding inInput (at most the format's FrameMaximum
  // bytes; none for the end marker). False when the compressor fails.
  virtual bool Encode(const unsigned char* inInput, size_t inLength,
                      std::vector<unsigned char>& outFrame) = 0;

  // Replaces outData by the content of the whole frame inFrame. False, for any damage
  // and for anything beyond the format's bounds, when it is not exactly one valid frame.
  virtual bool Decode(const unsigned char* inFrame, size_t inLength,
                      std::vector<unsigned char>& outData) = 0;
};

class CFrameFormat {
 public:
  virtual ~CFrameFormat() = default;

  static constexpr size_t MAX_HEAD_SIZE = 32;

  // Bytes of a frame's head that tell its size, at most MAX_HEAD_SIZE.
  virtual size_t HeadSize() const = 0;
  // True when inHead (HeadSize bytes) starts like a frame in this form, whatever size
  // it gives: a broken size in the first frame is damage, not another kind of file.
  virtual bool StartsFrame(const unsigned char* inHead) const = 0;
  // The frame's total size when inHead (HeadSize bytes) is the head of a frame in this
  // form whose size lies within the format's bounds; nothing otherwise.
  virtual std::optional<uint32_t> FrameSize(const unsigned char* inHead) const = 0;
  // Input bytes per frame written: where the content says (CContentCut), from
  // FrameMinimum to FrameMaximum, a cut every FrameAverage bytes past the minimum on
  // average.
  virtual size_t FrameMinimum() const = 0;
  virtual size_t FrameAverage() const = 0;
  virtual size_t FrameMaximum() const = 0;
  // A frame rarely compresses to less than this: sizes the reader's pool to the file.
  virtual size_t SmallestFrame() const = 0;
  // Frames a reader with inThreads decoding threads holds at once, the one being read
  // included: two per thread keep small frames flowing; large ones need fewer.
  virtual size_t FramesInFlight(unsigned inThreads) const { return 2 * inThreads; }
  // Bytes (compressed and decoded) of the frames held past which a reader claims no more
  // until its reader goes on; a frame being decoded counts as the most it may hold. No
  // bound but FramesInFlight unless the format sets one.
  virtual size_t BytesInFlight(unsigned /*inThreads*/) const { return SIZE_MAX; }
  virtual std::unique_ptr<CFrameCodec> NewCodec() const = 0;
};

}  // namespace veltomark_pkl
