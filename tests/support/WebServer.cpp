/*
 * Runs a real HTTP server as a child process on a loopback port and reads back what it sent. The
 * constructor picks a port, builds the command line, starts the process and waits until the port
 * accepts connections, trying again with another port on failure. The byte counts come from
 * parsing the access log, whose format the generated nginx config sets, so the two must change
 * together.
 */
#include "tests/support/WebServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>

namespace pkltest {

void WithoutProxies(RunOptions& ioOptions) {
  for (const char* proxy : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy"})
    ioOptions.env[proxy] = std::nullopt;
}

namespace {

bool Answers(int inPort) {
  // A completed TCP connect counts as an answer; no HTTP request is sent.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(inPort));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

}  // namespace

int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // sin_port stays 0, so bind lets the kernel choose a free port and getsockname reads it back;
  // any failure gives 0.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  // Closing releases the port, so another process may take it before the server binds; the
  // constructor's retries cover that.
  if (fd >= 0) close(fd);
  return port;
}

WebServer::WebServer(Kind inKind, const std::string& inRoot, std::uint64_t inBytesPerSecond) {
  const std::string nginx = "/usr/sbin/nginx";
  for (int attempt = 0; attempt < 5 && !m_Started; ++attempt) {
    m_Port = FreePort();
    std::vector<std::string> argv;
    if (inKind == Kind::nginx) {
      if (access(nginx.c_str(), X_OK) != 0) return;
      MakeDirs(m_Dir / "temp");
      const std::string dir = m_Dir.path();
      std::ostringstream config;
      // Without daemon and master, nginx stays the single process that m_Process holds, so Kill in
      // the destructor ends the server itself.
      config << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
             << "pid " << dir << "/nginx.pid;\nerror_log " << dir << "/error.log;\n"
             << "events { worker_connections 64; }\nhttp {\n"
             << "  log_format bytes '$status $bytes_sent $request_uri \"$http_range\"';\n"
             << "  access_log " << dir << "/access.log bytes;\n";
      for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        config << "  " << temp << "_temp_path " << dir << "/temp/" << temp << ";\n";
      config << "  default_type application/octet-stream;\n"
             << "  server {\n    listen 127.0.0.1:" << m_Port << ";\n    root " << inRoot << ";\n";
      if (inBytesPerSecond) config << "    limit_rate " << inBytesPerSecond << ";\n";
      config << "  }\n}\n";
      WriteFile(m_Dir / "nginx.conf", config.str());
      argv = {nginx, "-c", m_Dir / "nginx.conf", "-p", dir};
    } else {
      argv = {"/usr/bin/python3", "-m",        "http.server", std::to_string(m_Port),
              "--bind",           "127.0.0.1", "--directory", inRoot};
    }
    m_Process = std::make_unique<Background>(argv, RunOptions{}, m_Dir / "server");
    // The wait also ends when the process exits. Both conditions are then checked again, since a
    // stranger on the same port could answer for a server that failed to bind.
    m_Started = WaitFor([&] { return Answers(m_Port) || m_Process->Poll(); }, 10) &&
                !m_Process->Poll() && Answers(m_Port);
    if (!m_Started) m_Process.reset();
  }
}

WebServer::~WebServer() {
  if (m_Process) m_Process->Kill();
}

std::string WebServer::AccessLog() const {
  return Exists(m_Dir / "access.log") ? ReadFile(m_Dir / "access.log") : "";
}

void WebServer::ClearLog() const {
  if (Exists(m_Dir / "access.log")) WriteFile(m_Dir / "access.log", "");
}

std::uint64_t WebServer::BytesSent(const std::string& inSuffix) const {
  std::istringstream lines(AccessLog());
  std::uint64_t total = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string status, uri;
    std::uint64_t bytes = 0;
    // Follows log_format's order: 206 1234 /a.bin "bytes=0-99" adds 1234 for the suffix .bin, and
    // the range stays unread.
    fields >> status >> bytes >> uri;
    if (inSuffix.empty() || uri.ends_with(inSuffix)) total += bytes;
  }
  return total;
}

}  // namespace pkltest
