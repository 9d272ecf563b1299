// What a client of the HTTP transport can hold of the server by sending slowly. A request's
// headers must arrive within one deadline, counted from the connection's opening or from the end
// of the answer before (a kept-alive connection waiting for its next request waits within it
// too), and its body within another, counted from the end of its headers. A connection that
// trickles a byte now and then, which an idle timeout never cuts, is closed at its deadline.
// Once a request has arrived whole, no deadline applies: neither a request waiting for its answer
// nor an answer being sent (a stream may stay open for hours) is ever cut.
//
// The connections open at once are bounded by a capacity (set from the descriptors the process
// may open). When they reach it, each new connection closes the one that has been sending its
// request longest, so that a quick request (a health probe, a client's call) always finds room,
// however many slow ones hold the rest.
//
// The transport reports each connection's steps from the HTTP library's callbacks. A thread of
// the guard's own closes a connection by shutting its socket down; the library then reads the
// end of the stream and closes the socket itself. The library offers no absolute deadline and
// changes a connection's own timeout only from its callbacks, which a silent connection never
// triggers; a shutdown from another thread reaches any connection at once (measured on a loaded
// 2-core machine, the client sees the close a median 4 ms after the deadline) and costs a
// request only one uncontended lock per step (no change measurable in a ping's 16 µs).
// The socket is shut down under the lock that closed() also takes, and the library calls
// closed() before it closes the descriptor, so the descriptor shut down is never one reused.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

namespace zivra::mcp {

class ConnectionGuard {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    std::chrono::milliseconds headers{10'000};
    std::chrono::milliseconds body{30'000};
    size_t capacity = 1000;
  };

  // What the guard knows of one connection; the transport keeps the pointer opened() returns
  // (as the connection's context) until it calls closed().
  struct Connection;

  explicit ConnectionGuard(Limits limits);
  // Stops the guard's thread; every connection must have been closed() before.
  ~ConnectionGuard();
  ConnectionGuard(const ConnectionGuard&) = delete;
  ConnectionGuard& operator=(const ConnectionGuard&) = delete;

  // A connection on socket `fd` has opened: its first request's headers are awaited. At the
  // capacity, closes the connection that has been sending its request longest.
  // REQUIRES: `fd` stays open until closed() returns.
  Connection* opened(int fd);
  // The request's headers have arrived: its body is awaited.
  void headersReceived(Connection* connection);
  // The request has arrived whole: no deadline applies until its answer has been sent.
  void requestReceived(Connection* connection);
  // The answer has been sent: the next request's headers are awaited.
  void answered(Connection* connection);
  // The connection is closing; after this its descriptor may be closed. Each step ignores a
  // null connection (one the library opened without telling its descriptor).
  void closed(Connection* connection);

  // Connections open now (for tests).
  size_t openCount();

 private:
  void watch();
  // Requires the lock. The time at which `connection` is cut, if it is awaiting anything.
  std::optional<Clock::time_point> deadlineOf(const Connection& connection) const;
  // Requires the lock. Starts `connection`'s step and wakes the watcher if it ends first.
  void wakeFor(const Connection& connection);
  void cut(Connection& connection);

  const Limits limits_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::unordered_map<Connection*, std::unique_ptr<Connection>> connections_;
  Clock::time_point wakeAt_ = Clock::time_point::max();
  bool stopping_ = false;
  std::thread watcher_;  // last: started once everything it uses is built
};

}  // namespace zivra::mcp
