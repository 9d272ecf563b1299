// The MCP streamable HTTP transport in front of a Server, on libmicrohttpd.
//
// One endpoint, /mcp: POST carries one JSON-RPC message (batches are refused) and is answered with
// application/json, or with an event stream when the client accepts only that; GET answers 405
// (the server sends nothing of its own accord); DELETE ends a session. An initialize request
// without a session opens one, named by the Mcp-Session-Id header of its answer, which every
// later request carries. GET /healthz answers 200 while zivra reaches the X server (its
// "displays" lists one) and 503 when not, without a token.
//
// A request waiting for its answer (a queued tool call, a health check) is suspended, not parked
// on a thread: a few threads serve every connection, and one that stalls mid-request holds no
// other back; it is closed after 10 s without progress. What one client can hold is bounded:
// connections per address, the time to send a request's headers and body, and all connections
// together by the descriptors the process may open (see ConnectionGuard); sessions expire when
// unused and are capped in number (see SessionTable). Bodies over 4 MiB get 413, a missing or
// wrong bearer token 401, a foreign Origin 403.
#pragma once

#include <memory>
#include <string>
#include <variant>

#include "mcp/options.h"
#include "mcp/server.h"

namespace zivra::mcp {

class HttpTransport {
 public:
  // Serves `server` at `options.http`, with the token read from `options.tokenFile` (its first
  // line, without the blanks that end it) and the limits of `options`. Refuses (with a readable
  // reason) an address that is not loopback when there is no token, an unreadable token file or
  // one whose token is empty or cannot be sent in a header, and a failed bind.
  // `server` must outlive the transport.
  static std::variant<std::unique_ptr<HttpTransport>, std::string> start(Server& server, const Options& options);

  // Stops as stop() does.
  ~HttpTransport();
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  // The endpoint's URL, with the port actually bound.
  std::string url() const;

  // Stops accepting connections, finishes the server (the running call's child is stopped and
  // queued calls are dropped), answers every waiting request and closes all connections.
  // Idempotent.
  void stop();

  struct State;

 private:
  explicit HttpTransport(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace zivra::mcp
