// Fetching over HTTP and HTTPS with libcurl: a whole small file, or byte ranges of a
// large one, several per request (the server's multipart/byteranges answer is read as it
// arrives), falling back to the whole file where the server does not serve ranges. Only
// http and https, also after a redirect; TLS certificates are checked. A failure names
// the address (its context) and what went wrong ("the server answered 404", or for a
// transfer that failed, "cannot fetch URL" and libcurl's reason); no errno. One object
// per thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "PKLStandard/Common/CNonCopyable.h"
#include "PKLStandard/Common/CResult.h"

namespace veltomark_pkl {

class PKLHttpClient : CNonCopyable {
 public:
  PKLHttpClient();
  ~PKLHttpClient();

  // Whether inUrl is an http or https address.
  static bool IsHttpUrl(const std::string& inUrl);

  // The whole file at inUrl, when it is at most inLimit bytes.
  CResult<std::string> Get(const std::string& inUrl, std::size_t inLimit);

  // Receives bytes of the file at their offset; false stops the transfer.
  using Sink = std::function<bool(std::uint64_t inOffset, const unsigned char* inData,
                                  std::size_t inLength)>;

  // Asks for the ranges [first, first + length) of inUrl, a file of inFileSize bytes (0:
  // not known), in one request. Each byte that arrives goes to inSink at its offset. True
  // when the server sent the whole file instead (then every byte of it went to the sink);
  // the failure when the transfer failed, the sink stopped it (detail "stopped"), or the
  // answer does not fit what was asked for.
  CResult<bool> GetRanges(const std::string& inUrl, std::uint64_t inFileSize,
                          const std::vector<std::pair<std::uint64_t, std::uint64_t>>& inRanges,
                          const Sink& inSink);

  // Bytes received over the network so far (bodies only).
  std::uint64_t received() const { return m_Received; }

  // One request's state, shared with libcurl's callbacks.
  struct CTransfer;

 private:
  std::optional<CFailure> Perform(const std::string& inUrl, const std::string& inRange,
                                  CTransfer& ioTransfer);

  void* m_Curl;
  std::uint64_t m_Received = 0;
};

}  // namespace veltomark_pkl
