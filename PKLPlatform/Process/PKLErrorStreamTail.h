// A started program's error stream passed on to the launcher's own as it is read, its
// last lines kept: the program writes into a pipe, a thread copies each piece it reads
// to the launcher's error stream at once (nothing held back or reordered) and keeps the
// end of what came. Made and used on one thread; the copying thread is its own.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace veltomark_pkl {

class PKLErrorStreamTail {
 public:
  // inOutFd: where what is read goes (the launcher's error stream). opened() is false
  // when the pipe or the thread could not be made: the program then keeps the stream.
  explicit PKLErrorStreamTail(int inOutFd = 2);
  // Calls finish when it was not called.
  ~PKLErrorStreamTail();
  PKLErrorStreamTail(const PKLErrorStreamTail&) = delete;
  PKLErrorStreamTail& operator=(const PKLErrorStreamTail&) = delete;

  bool opened() const { return m_Thread.joinable(); }
  // The pipe's writing end, for the program's error stream; -1 when not opened.
  int programFd() const { return m_WriteFd; }
  // Closes the writing end here, once the program has it.
  void programStarted();

  // Once the program has ended: waits at most inGrace for the end of the stream. When
  // others the program started still hold the stream, a small process of its own goes on
  // copying it until they let go, so that nothing they write is lost and none of them
  // meets a closed pipe. Returns the last lines read (at most kLines, kBytes).
  std::string finish(std::chrono::milliseconds inGrace = std::chrono::milliseconds(200));

  static constexpr std::size_t kLines = 12;
  static constexpr std::size_t kBytes = 4096;

 private:
  void copy();
  void keep(const char* inBytes, std::size_t inLength);

  int m_OutFd;
  int m_ReadFd = -1;
  int m_WriteFd = -1;
  int m_StopRead = -1;  // the thread stops when this pipe's other end is written
  int m_StopWrite = -1;
  bool m_Finished = false;
  bool m_AtEnd = false;                     // the thread read the stream's end
  bool m_Cut = false;                       // the kept text lost its beginning
  std::atomic<int> m_GraceMilliseconds{0};  // set before the thread is told to stop
  std::thread m_Thread;  // alone touches the fields below and above until it is joined
  std::string m_Tail;
};

}  // namespace veltomark_pkl
