// A real web server on 127.0.0.1 for the update tests, on a free port, serving a folder:
// nginx (range requests, several ranges per request, an access log of the bytes sent,
// optionally a rate limit) or Python's http.server (no ranges at all). Its config and logs
// live in a temporary folder; the server is stopped when the object goes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/Background.h"
#include "tests/support/TestSupport.h"

namespace pkltest {

// The options with no proxy variable left, so that a client reaches the loopback server
// directly.
void WithoutProxies(RunOptions& ioOptions);

class WebServer {
 public:
  enum class Kind { nginx, plain };
  // Serves inRoot; with inBytesPerSecond, nginx sends no faster than that.
  WebServer(Kind inKind, const std::string& inRoot, std::uint64_t inBytesPerSecond = 0);
  ~WebServer();

  // Whether the server answers; false when the program is not installed or did not start.
  bool Started() const { return m_Started; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_Port); }
  int Port() const { return m_Port; }

  // Bytes nginx sent (headers and bodies) for requests of paths ending in inSuffix, as
  // its access log has them; all requests for an empty suffix.
  std::uint64_t BytesSent(const std::string& inSuffix = "") const;
  // The access log's lines so far.
  std::string AccessLog() const;
  void ClearLog() const;

 private:
  TempDir m_Dir;
  int m_Port = 0;
  bool m_Started = false;
  std::unique_ptr<Background> m_Process;
};

// A port on 127.0.0.1 that nothing listens on (at the time of the call).
int FreePort();

}  // namespace pkltest
