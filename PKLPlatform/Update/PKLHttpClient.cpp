/*
 * Fetches over http and https with one libcurl handle per client, either a small body into a
 * string or byte ranges of a file into a sink. Get and GetRanges fill a CTransfer and pass it to
 * Perform, which sets up the handle and runs it. During the run OnHeader notes the headers that
 * matter and OnData hands each block to Take, which settles from the status how the body is to be
 * read and then checks and delivers it. Once the run is over, Perform turns the transfer's state
 * into a failure or none, and GetRanges checks that the answer was long enough.
 */
#include "PKLPlatform/Update/PKLHttpClient.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <mutex>

namespace veltomark_pkl {

namespace {

// Bounds what is buffered while looking for a part's head, so an answer without a delimiter cannot
// fill memory.
constexpr std::size_t PART_HEAD_LIMIT = 4096;

// Header names and URL schemes may come in any case. The size is compared first because a
// string_view need not end in a null byte.
bool StartsWithNoCase(std::string_view inText, std::string_view inPrefix) {
  return inText.size() >= inPrefix.size() &&
         strncasecmp(inText.data(), inPrefix.data(), inPrefix.size()) == 0;
}

// Cuts a header value out of its line: " text/plain\r\n" becomes "text/plain".
std::string Trim(std::string_view inText) {
  while (!inText.empty() && (inText.front() == ' ' || inText.front() == '\t'))
    inText.remove_prefix(1);
  while (!inText.empty() &&
         (inText.back() == '\r' || inText.back() == '\n' || inText.back() == ' '))
    inText.remove_suffix(1);
  return std::string(inText);
}

// "bytes FIRST-LAST/TOTAL": the first offset and the length.
bool ParseContentRange(std::string_view inValue, std::uint64_t& outFirst,
                       std::uint64_t& outLength) {
  if (!StartsWithNoCase(inValue, "bytes ")) return false;
  inValue.remove_prefix(6);
  std::uint64_t first = 0, last = 0;
  const char* end = inValue.data() + inValue.size();
  auto [dash, e1] = std::from_chars(inValue.data(), end, first);
  if (e1 != std::errc() || dash == end || *dash != '-') return false;
  auto [slash, e2] = std::from_chars(dash + 1, end, last);
  if (e2 != std::errc() || slash == end || *slash != '/' || last < first) return false;
  outFirst = first;
  // Both ends are inclusive: "bytes 100-149/1000" gives first 100 and length 50.
  outLength = last - first + 1;
  return true;
}

}  // namespace

// The state of one request, kept across libcurl's callbacks because headers and data arrive in
// pieces of any size. Get sets body and limit, GetRanges sets sink and fileSize, and Perform sets
// received.
struct PKLHttpClient::CTransfer {
  // Leaves undecided once, in Decide. A plain request can become body; a range request becomes
  // whole, single or multipart; any other status makes either one refused.
  enum class Mode { undecided, body, whole, single, multipart, refused };
  Mode mode = Mode::undecided;
  bool ranges = false;  // a range request
  // Headers of the latest answer (a redirect starts a new one).
  std::string contentType;
  std::string contentRange;
  long status = 0;
  std::string* body = nullptr;
  std::size_t limit = 0;
  const Sink* sink = nullptr;
  // 0 turns off the check against the file's end.
  std::uint64_t fileSize = 0;
  std::uint64_t offset = 0;  // where the next data byte goes
  std::uint64_t left = 0;    // data bytes left in the current part
  bool inPart = false;
  std::string boundary;
  std::string head;  // a multipart part's head so far
  // Why the transfer was given up. It stays empty for a refused status, which Perform reports by
  // its number instead.
  std::string failure;
  std::uint64_t* received = nullptr;

  // Passes bytes to the sink at the current offset and moves on. The end is checked first, so the
  // sink never sees a block that runs past a known file size.
  bool Deliver(const unsigned char* inData, std::size_t inLength) {
    if (fileSize != 0 && offset + inLength > fileSize) {
      failure = "the server sent bytes past the file's end";
      return false;
    }
    if (!(*sink)(offset, inData, inLength)) {
      failure = "stopped";
      return false;
    }
    offset += inLength;
    return true;
  }

  // Runs at the first body bytes, when the status and headers of the answer are known, or from
  // Perform when no body came. False ends the transfer.
  bool Decide(void* inCurl) {
    curl_easy_getinfo(inCurl, CURLINFO_RESPONSE_CODE, &status);
    if (!ranges) {
      if (status != 200) return (mode = Mode::refused, false);
      mode = Mode::body;
      return true;
    }
    // A server may ignore the Range header and send the file from its start.
    if (status == 200) {
      mode = Mode::whole;
      offset = 0;
      return true;
    }
    if (status != 206) return (mode = Mode::refused, false);
    if (StartsWithNoCase(contentType, "multipart/byteranges")) {
      std::size_t at = contentType.find("boundary=");
      if (at == std::string::npos) {
        failure = "a multipart answer without a boundary";
        return false;
      }
      // 9 is the length of "boundary=". The value may be quoted or followed by further parameters:
      // both "abc" in quotes and abc;x=y give abc.
      boundary = contentType.substr(at + 9);
      if (!boundary.empty() && boundary.front() == '"') {
        boundary = boundary.substr(1, boundary.find('"', 1) - 1);
      } else {
        boundary = boundary.substr(0, boundary.find(';'));
      }
      mode = Mode::multipart;
      return true;
    }
    // A single range has no part heads; its place and length stand in the answer's own
    // Content-Range.
    if (!ParseContentRange(contentRange, offset, left)) {
      failure = "a partial answer without a usable Content-Range";
      return false;
    }
    mode = Mode::single;
    return true;
  }

  // A multipart body: each part's head up to its blank line, then exactly the bytes its
  // Content-Range announces.
  bool Multipart(const unsigned char* inData, std::size_t inLength) {
    while (inLength > 0) {
      if (inPart) {
        std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(left, inLength));
        if (!Deliver(inData, step)) return false;
        inData += step;
        inLength -= step;
        left -= step;
        if (left == 0) inPart = false;
        continue;
      }
      // Whatever follows the closing delimiter is taken and dropped, as returning false would
      // abort the transfer.
      if (head.find("--" + boundary + "--") != std::string::npos) return true;  // the end
      std::size_t before = head.size();
      head.append(reinterpret_cast<const char*>(inData), inLength);
      // The blank line is looked for from the delimiter on, so that one ahead of the first
      // delimiter does not count as the head's end.
      std::size_t blank = head.find("\r\n\r\n", head.find("--" + boundary));
      if (head.find("--" + boundary) == std::string::npos || blank == std::string::npos) {
        if (head.size() > PART_HEAD_LIMIT &&
            head.find("--" + boundary + "--") == std::string::npos) {
          failure = "a multipart answer that cannot be read";
          return false;
        }
        // The head is still incomplete; what has come of it stays in head for the next call.
        return true;
      }
      // How many of the new bytes belonged to the head: with 30 bytes held before and the blank
      // line at 100, the head ends at 104 and 74 new bytes are used up. The rest is the part's
      // data.
      std::size_t used = blank + 4 - before;
      std::string partHead = head.substr(0, blank);
      // The next head starts empty and will first collect the line break that follows this part's
      // data.
      head.clear();
      inData += used;
      inLength -= used;
      std::uint64_t first = 0;
      bool found = false;
      for (std::size_t at = 0; at < partHead.size();) {
        std::size_t end = partHead.find("\r\n", at);
        if (end == std::string::npos) end = partHead.size();
        std::string_view line(partHead.data() + at, end - at);
        if (StartsWithNoCase(line, "content-range:"))
          found = ParseContentRange(Trim(line.substr(14)), first, left);
        at = end + 2;
      }
      if (!found) {
        failure = "a part without a usable Content-Range";
        return false;
      }
      offset = first;
      inPart = left > 0;
    }
    return true;
  }

  // Bytes are counted once the answer is accepted, so the body of a refused answer does not add to
  // the count.
  bool Take(void* inCurl, const unsigned char* inData, std::size_t inLength) {
    if (mode == Mode::undecided && !Decide(inCurl)) return false;
    *received += inLength;
    switch (mode) {
      case Mode::body:
        // Checked before appending, so body never grows past the limit; a body of exactly limit
        // bytes passes.
        if (body->size() + inLength > limit) {
          failure = "larger than " + std::to_string(limit) + " bytes";
          return false;
        }
        body->append(reinterpret_cast<const char*>(inData), inLength);
        return true;
      case Mode::whole:
        return Deliver(inData, inLength);
      case Mode::single: {
        if (inLength > left) {
          failure = "the server sent more than it announced";
          return false;
        }
        // Counted down so that GetRanges can tell afterwards whether the announced length came in
        // full.
        left -= inLength;
        return Deliver(inData, inLength);
      }
      case Mode::multipart:
        return Multipart(inData, inLength);
      default:
        return false;
    }
  }
};

namespace {

// The handle travels beside the transfer because Decide asks it for the status. Returning fewer
// bytes than were given makes libcurl stop with a write error.
size_t OnData(char* inData, size_t inSize, size_t inCount, void* inTransfer) {
  auto* pair = static_cast<std::pair<void*, PKLHttpClient::CTransfer*>*>(inTransfer);
  return pair->second->Take(pair->first, reinterpret_cast<const unsigned char*>(inData),
                            inSize * inCount)
             ? inSize * inCount
             : 0;
}

size_t OnHeader(char* inData, size_t inSize, size_t inCount, void* inTransfer) {
  auto* transfer = static_cast<PKLHttpClient::CTransfer*>(inTransfer);
  std::string_view line(inData, inSize * inCount);
  // A status line begins a new answer, so what a redirect's headers said must not be taken for the
  // final answer's.
  if (StartsWithNoCase(line, "HTTP/")) {
    transfer->contentType.clear();
    transfer->contentRange.clear();
  } else if (StartsWithNoCase(line, "content-type:")) {
    transfer->contentType = Trim(line.substr(13));
  } else if (StartsWithNoCase(line, "content-range:")) {
    transfer->contentRange = Trim(line.substr(14));
  }
  return inSize * inCount;
}

}  // namespace

PKLHttpClient::PKLHttpClient() {
  static std::once_flag once;
  // libcurl's global setup is shared by the whole process, so it runs once however many clients
  // there are.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  m_Curl = curl_easy_init();
}

PKLHttpClient::~PKLHttpClient() {
  if (m_Curl) curl_easy_cleanup(static_cast<CURL*>(m_Curl));
}

bool PKLHttpClient::IsHttpUrl(const std::string& inUrl) {
  return StartsWithNoCase(inUrl, "http://") || StartsWithNoCase(inUrl, "https://");
}

std::optional<CFailure> PKLHttpClient::Perform(const std::string& inUrl, const std::string& inRange,
                                               CTransfer& ioTransfer) {
  CURL* curl = static_cast<CURL*>(m_Curl);
  if (!curl) return CFailure(CFailureKind::system, 0, inUrl, "cannot start libcurl");
  if (!IsHttpUrl(inUrl))
    return CFailure(CFailureKind::system, 0, inUrl, "not an http or https address");
  // Drops the options of the request before but keeps open connections, so further requests to the
  // same server can reuse them.
  curl_easy_reset(curl);
  char detail[CURL_ERROR_SIZE] = "";
  std::pair<void*, CTransfer*> context{curl, &ioTransfer};
  ioTransfer.received = &m_Received;
  curl_easy_setopt(curl, CURLOPT_URL, inUrl.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Holds redirects to the same two schemes, which the check of inUrl above cannot do.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  // Keeps libcurl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  // A transfer that stalls for a minute fails; what it brought stays for the next run.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // The limit is an average below 1 byte a second over 60 seconds. No total time is set, so a slow
  // but steady download goes on.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "veltopkl-update/1");
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnData);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &context);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ioTransfer);
  if (!inRange.empty()) curl_easy_setopt(curl, CURLOPT_RANGE, inRange.c_str());
  CURLcode code = curl_easy_perform(curl);
  // Without body bytes OnData never settles the mode.
  if (ioTransfer.mode == CTransfer::Mode::undecided && code == CURLE_OK) {
    // An empty body: decide from the status alone.
    if (!ioTransfer.Decide(curl) && ioTransfer.failure.empty()) code = CURLE_WRITE_ERROR;
  }
  // The refusal and the transfer's own reason come before libcurl's code, which would only report
  // a write error for both.
  if (ioTransfer.mode == CTransfer::Mode::refused)
    return CFailure(CFailureKind::system, 0, inUrl,
                    "the server answered " + std::to_string(ioTransfer.status));
  if (!ioTransfer.failure.empty())
    return CFailure(CFailureKind::system, 0, inUrl, ioTransfer.failure);
  if (code != CURLE_OK)
    return CFailure(CFailureKind::system, 0, "cannot fetch " + inUrl,
                    *detail ? detail : curl_easy_strerror(code));
  return std::nullopt;
}

CResult<std::string> PKLHttpClient::Get(const std::string& inUrl, std::size_t inLimit) {
  CTransfer transfer;
  std::string body;
  transfer.body = &body;
  transfer.limit = inLimit;
  if (std::optional<CFailure> failure = Perform(inUrl, {}, transfer)) return *failure;
  return body;
}

// Gives true when the server sent the whole file instead of the ranges, in which case the sink got
// it from offset 0.
CResult<bool> PKLHttpClient::GetRanges(
    const std::string& inUrl, std::uint64_t inFileSize,
    const std::vector<std::pair<std::uint64_t, std::uint64_t>>& inRanges, const Sink& inSink) {
  CTransfer transfer;
  transfer.ranges = true;
  transfer.sink = &inSink;
  transfer.fileSize = inFileSize;
  std::string range;
  for (const auto& [first, length] : inRanges) {
    if (!range.empty()) range += ',';
    // Ranges name their last byte, so each length must be at least 1: {0, 100} and {4096, 50}
    // become "0-99,4096-4145".
    range += std::to_string(first) + "-" + std::to_string(first + length - 1);
  }
  if (std::optional<CFailure> failure = Perform(inUrl, range, transfer)) return *failure;
  const bool whole = transfer.mode == CTransfer::Mode::whole;
  // In whole mode offset started at 0, so it now equals the number of bytes delivered.
  if (whole && inFileSize != 0 && transfer.offset != inFileSize)
    return CFailure(CFailureKind::system, 0, inUrl,
                    "the server sent " + std::to_string(transfer.offset) + " bytes, not " +
                        std::to_string(inFileSize));
  if (transfer.mode == CTransfer::Mode::single && transfer.left != 0)
    return CFailure(CFailureKind::system, 0, inUrl, "the answer ended early");
  return whole;
}

}  // namespace veltomark_pkl
