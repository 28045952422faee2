// Owns one file descriptor and closes it when it goes. Internal to the library's
// Linux side; an object is used by one thread at a time.
#pragma once

#include <unistd.h>

#include <utility>

namespace veltomark_pkl {

class CUniqueFd {
 public:
  CUniqueFd() = default;
  explicit CUniqueFd(int inFd) : m_Fd(inFd) {}
  ~CUniqueFd() { Reset(); }
  CUniqueFd(CUniqueFd&& inOther) noexcept : m_Fd(inOther.Release()) {}
  CUniqueFd& operator=(CUniqueFd&& inOther) noexcept {
    if (this != &inOther) Reset(inOther.Release());
    return *this;
  }
  CUniqueFd(const CUniqueFd&) = delete;
  CUniqueFd& operator=(const CUniqueFd&) = delete;

  int Get() const { return m_Fd; }
  bool IsValid() const { return m_Fd >= 0; }
  // Gives up ownership without closing.
  int Release() { return std::exchange(m_Fd, -1); }
  void Reset(int inFd = -1) {
    if (m_Fd >= 0) close(m_Fd);
    m_Fd = inFd;
  }

 private:
  int m_Fd = -1;
};

}  // namespace veltomark_pkl
