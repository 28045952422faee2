// Reads the decoded content of a file in a frame format (CFrameFormat.h: the
// payload's gzip members or zstd frames), decoding frames ahead on a pool of threads
// while the reader's thread unpacks. Workers find frames by their heads' sizes and read
// them at their offsets (a file range, or a container read in place), so reading and
// decoding overlap too. Memory stays bounded: at most the format's FramesInFlight are
// held, each within the format's bounds, and no more are claimed while those held come
// to its BytesInFlight; a frame far above the average leaves no more than one and a half
// times the average of memory filled once the reader is done with it. Any damage (a bad
// head or size, a checksum or length mismatch, a missing end marker, a file cut short or
// bytes after the end) makes the reader fail. The reader's calls come from one thread;
// the pool belongs to the object and ends with it.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "PKLStandard/Common/CNonCopyable.h"
#include "PKLStandard/Linux/io/CByteSource.h"

namespace veltomark_pkl {

class CFrameCodec;
class CFrameFormat;

class CParallelFrameInput : CNonCopyable {
 public:
  // inSource and inFormat stay owned by the caller and must outlive this object.
  // inThreads 0 means one per usable core, up to a limit, and none for a file too small
  // to hold more than one frame: that one is decoded on the reader's thread, which
  // saves starting a thread for a tiny payload.
  CParallelFrameInput(const CByteSource& inSource, const CFrameFormat& inFormat,
                      unsigned inThreads = 0);
  ~CParallelFrameInput();

  // True when the source starts with a frame in this form.
  static bool Recognises(const CByteSource& inSource, const CFrameFormat& inFormat);

  // The decoded content of the first frame, which stays for the reader to read:
  // false when that frame is damaged. The bytes stay valid until the reader's first
  // read. Call before Open, from the reader's thread.
  bool PeekFirst(const unsigned char** outData, size_t* outLength);

  // The next piece of decoded content: its length, 0 at the end, -1 once anything
  // was found damaged. *outBuffer stays valid until the next call.
  ssize_t Read(const void** outBuffer);

  // Decodes what the reader left unread and tells whether the whole file was
  // valid up to its end marker.
  bool Finish();

 private:
  enum class CState { Free, Busy, Done, Failed };
  struct CSlot {
    size_t index = 0;
    CState state = CState::Free;
    std::vector<unsigned char> compressed;
    std::vector<unsigned char> data;
  };

  void Work();
  // Claims the next frame and decodes it; called with the lock held, which is let go
  // while decoding.
  void ClaimAndDecode(std::unique_lock<std::mutex>& ioLock, CFrameCodec& ioCodec);
  // Waits, with the lock held, until the frame the reader is at has been decoded,
  // decoding it here when there is no pool. Null when it failed.
  CSlot* AwaitCurrent(std::unique_lock<std::mutex>& ioLock);

  // The reader is done with frame m_Consumed: its slot may take another.
  void ReleaseCurrent();

  const CByteSource& m_Source;
  const CFrameFormat& m_Format;
  off_t m_FileSize;
  std::vector<CSlot> m_Slots;
  size_t m_Budget = 0;  // the format's BytesInFlight
  size_t m_Held = 0;    // bytes the frames claimed and not released count as
  std::mutex m_Mutex;
  std::condition_variable m_Claimable;  // workers wait for a free slot
  std::condition_variable m_Finished;   // the reader waits for its frame
  size_t m_NextIndex = 0;               // next frame a worker claims
  off_t m_NextOffset = 0;               // where that frame starts
  bool m_ScanEnded = false;             // no frame after m_Total - 1
  size_t m_Total = 0;
  size_t m_Consumed = 0;   // frames the reader is done with
  bool m_Holding = false;  // the reader holds slot m_Consumed's data
  bool m_Failed = false;
  bool m_Ended = false;
  bool m_Stop = false;
  std::vector<std::thread> m_Threads;
  // Decodes on the reader's thread when there is no pool.
  std::unique_ptr<CFrameCodec> m_ReaderCodec;
};

}  // namespace veltomark_pkl
