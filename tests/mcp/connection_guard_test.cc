// The deadlines and the capacity of the HTTP transport's connections, on socket pairs: a
// connection the guard cuts reads as ended at the other end of its pair.
#include "mcp/connection_guard.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace zivra::mcp {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A connected pair of sockets: the guard watches `server`, the test reads `client`.
struct SocketPair {
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
  ~SocketPair() {
    close(fds[0]);
    close(fds[1]);
  }
  int server() const { return fds[0]; }
  // Whether the client end reads the end of the stream within `within`.
  bool endsWithin(std::chrono::milliseconds within) const {
    pollfd p{fds[1], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(within.count())) != 1) return false;
    char byte;
    return read(fds[1], &byte, 1) == 0;
  }
  int fds[2] = {-1, -1};
};

constexpr ConnectionGuard::Limits kLimits{200ms, 600ms, 100};

TEST(ConnectionGuardTest, ARequestNotReceivedInTimeIsCutAndOneReceivedNever) {
  struct Case {
    const char* label;
    int steps;  // taken at once: 1 headers received, 2 request received
    std::chrono::milliseconds quietUntil;  // not cut before
    bool cut;
  } cases[] = {
      {"headers that never arrive", 0, 150ms, true},
      {"a body that never arrives", 1, 500ms, true},
      {"a request waiting for its answer", 2, 1500ms, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ConnectionGuard guard(kLimits);
    SocketPair pair;
    ConnectionGuard::Connection* connection = guard.opened(pair.server());
    if (c.steps >= 1) guard.headersReceived(connection);
    if (c.steps >= 2) guard.requestReceived(connection);
    EXPECT_FALSE(pair.endsWithin(c.quietUntil));
    if (c.cut) {
      EXPECT_TRUE(pair.endsWithin(3s));
    }
    guard.closed(connection);
  }
}

TEST(ConnectionGuardTest, AnAnswerStartsTheNextRequestsClock) {
  ConnectionGuard guard(kLimits);
  SocketPair pair;
  ConnectionGuard::Connection* connection = guard.opened(pair.server());
  guard.headersReceived(connection);
  guard.requestReceived(connection);
  // Answering takes longer than the headers' deadline; the next request has all of it.
  std::this_thread::sleep_for(300ms);
  guard.answered(connection);
  EXPECT_FALSE(pair.endsWithin(150ms));
  EXPECT_TRUE(pair.endsWithin(3s));
  guard.closed(connection);
}

TEST(ConnectionGuardTest, AClosedConnectionsDescriptorIsNeverTouched) {
  ConnectionGuard guard(kLimits);
  SocketPair pair;
  // The library has closed the connection: the descriptor may already serve something else.
  guard.closed(guard.opened(pair.server()));
  EXPECT_FALSE(pair.endsWithin(600ms));
  EXPECT_EQ(guard.openCount(), 0u);
}

TEST(ConnectionGuardTest, AtCapacityANewConnectionCutsTheRequestSentLongest) {
  ConnectionGuard guard({10s, 10s, 3});
  SocketPair oldest, answering, newer, newest;
  ConnectionGuard::Connection* connections[4];
  connections[0] = guard.opened(oldest.server());
  connections[1] = guard.opened(answering.server());
  guard.headersReceived(connections[1]);
  guard.requestReceived(connections[1]);
  std::this_thread::sleep_for(5ms);
  connections[2] = guard.opened(newer.server());  // the third: the oldest request is cut
  EXPECT_TRUE(oldest.endsWithin(1s));
  EXPECT_FALSE(newer.endsWithin(50ms));
  // One that is cut already is not counted on to make room; one being answered is never cut.
  connections[3] = guard.opened(newest.server());
  EXPECT_TRUE(newer.endsWithin(1s));
  EXPECT_FALSE(answering.endsWithin(50ms));
  EXPECT_FALSE(newest.endsWithin(50ms));
  for (ConnectionGuard::Connection* connection : connections) guard.closed(connection);
}

}  // namespace
}  // namespace zivra::mcp
