// Where a stream of bytes is cut into pieces by its content, not by offsets: a rolling
// hash over the last 64 bytes (a gear hash) marks a cut where its top bits are zero, so
// that an edit moves only the cuts near it and the pieces after it come out the same
// bytes again, wherever they now lie. Pieces are at least inMinimum bytes and at most
// inMaximum; past the minimum a cut falls on average every inAverage bytes. The same
// bytes always give the same cuts, on any machine. One object per stream, any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace veltomark_pkl {

class CContentCut {
 public:
  // inAverage is rounded down to a power of two; inMinimum <= inMaximum.
  CContentCut(size_t inMinimum, size_t inAverage, size_t inMaximum);

  // Scans inData, which continues the stream: the number of its bytes up to and including
  // the next cut, or 0 when the piece goes on past it. The piece after a cut starts
  // afresh.
  size_t Next(const unsigned char* inData, size_t inLength);

  // Bytes of the piece so far (since the last cut).
  size_t PieceLength() const { return m_Length; }
  // Starts a new piece here, as a cut would.
  void Restart();

 private:
  size_t m_Minimum;
  size_t m_Maximum;
  uint64_t m_Mask;
  uint64_t m_Hash = 0;
  size_t m_Length = 0;
};

}  // namespace veltomark_pkl
