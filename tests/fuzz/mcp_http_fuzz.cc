// An HTTP request to zivra-mcp's streamable HTTP transport, as a client's socket sends it: the
// request line, the headers and the body, through the real transport on a loopback port. Every
// occurrence of "@SESSION@" is replaced by the id of a session opened just before, so that
// inputs get past the token and session checks to the tool calls. Whatever the bytes, the server
// answers with HTTP (or closes the connection) and keeps serving: an initialize request on a new
// connection afterwards opens a session.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "mcp/http_transport.h"
#include "mcp/server.h"
#include "tests/fuzz/mcp_fuzz_support.h"

namespace {

[[noreturn]] void fail(const char* why, std::string_view detail) {
  std::fprintf(stderr, "%s: %.*s\n", why, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Sends `request` on a new connection to 127.0.0.1:`port`, ends the sending side and returns what
// the server wrote: until it closed, or until it has been silent for a tenth of a second after it
// began to answer (a connection that was answered may be kept open until its idle cut), or for a
// second before (an unfinished request waits for the rest, and the end of the sending side does
// not always end that wait before the stall cut).
std::string roundTrip(int port, std::string_view request) {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.fd() < 0) fail("socket", std::to_string(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    fail("cannot connect to the transport", std::to_string(errno));
  }
  size_t sent = 0;
  while (sent < request.size()) {
    ssize_t n = send(socket.fd(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the server closed early (a refused request): read what it said
    sent += static_cast<size_t>(n);
  }
  shutdown(socket.fd(), SHUT_WR);
  std::string received;
  char buffer[16384];
  for (;;) {
    pollfd readable{socket.fd(), POLLIN, 0};
    int ready = poll(&readable, 1, received.empty() ? 1000 : 100);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) break;
    ssize_t n = recv(socket.fd(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // closed, or reset after a refused request
    received.append(buffer, static_cast<size_t>(n));
  }
  return received;
}

std::string post(std::string_view body, std::string_view session) {
  std::string request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                        "Accept: application/json, text/event-stream\r\nAuthorization: Bearer ";
  request += zivra::fuzz::kToken;
  request += "\r\n";
  if (!session.empty()) request += "Mcp-Session-Id: " + std::string(session) + "\r\n";
  request += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  request += body;
  return request;
}

const std::string kInitialize = post(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":)"
                                     R"({"protocolVersion":"2025-06-18","capabilities":{},)"
                                     R"("clientInfo":{"name":"fuzz","version":"1"}}})",
                                     "");

// The value of the Mcp-Session-Id header of an answer, or empty.
std::string sessionIdOf(const std::string& answer) {
  constexpr std::string_view kHeader = "\r\nmcp-session-id: ";
  std::string lower = answer.substr(0, answer.find("\r\n\r\n"));
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t at = lower.find(kHeader);
  if (at == std::string::npos) return {};
  at += kHeader.size();
  return answer.substr(at, answer.find("\r\n", at) - at);
}

std::string withSession(std::string_view input, const std::string& session) {
  constexpr std::string_view kMark = "@SESSION@";
  std::string out;
  size_t from = 0;
  for (size_t at; (at = input.find(kMark, from)) != std::string_view::npos; from = at + kMark.size()) {
    out.append(input.substr(from, at - from));
    out += session;
  }
  out.append(input.substr(from));
  return out;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zivra::fuzz::prepareProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace mcp = zivra::mcp;
  static const mcp::Options options =
      zivra::fuzz::serverOptions({"--http", "127.0.0.1:0", "--token-file", zivra::fuzz::tokenFile()});
  // A server and transport of its own for each input, so that a finding replays alone.
  mcp::Server server(options, [](const std::string&) {});
  auto started = mcp::HttpTransport::start(server, options);
  if (auto* error = std::get_if<std::string>(&started)) fail("the transport does not start", *error);
  std::unique_ptr<mcp::HttpTransport> transport = std::move(std::get<std::unique_ptr<mcp::HttpTransport>>(started));
  std::string url = transport->url();
  int port = std::atoi(url.c_str() + url.rfind(':') + 1);

  std::string session = sessionIdOf(roundTrip(port, kInitialize));
  if (session.empty()) fail("initialize opened no session", "");

  std::string input = withSession(std::string_view(reinterpret_cast<const char*>(data), size), session);
  std::string answer = roundTrip(port, input);
  if (!answer.empty() && !startsWith(answer, "HTTP/1.1 ") && !startsWith(answer, "HTTP/1.0 ")) {
    fail("the transport answered something other than HTTP", answer);
  }
  // The input may have ended its session: a new one is opened.
  std::string reopened = roundTrip(port, kInitialize);
  if (!startsWith(reopened, "HTTP/1.1 200 ") || sessionIdOf(reopened).empty()) {
    fail("the transport no longer opens a session", reopened);
  }

  transport->stop();
  return 0;
}
