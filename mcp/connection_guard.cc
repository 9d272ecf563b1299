/*
 * Cuts HTTP connections that take too long to send a request, by shutting their sockets down. The
 * step functions move a connection's record from headers to body to answering and back to headers,
 * restamping its times, while the watcher thread cuts overdue records and sleeps until the
 * earliest deadline left. Both sides share the table and wakeAt_, the time the watcher sleeps
 * towards, under one mutex. A cut record stays in the table until closed() erases it, so the
 * pointer from opened() holds until then.
 */
#include "mcp/connection_guard.h"

#include <sys/socket.h>

#include <optional>

namespace zivra::mcp {

struct ConnectionGuard::Connection {
  enum class Step { kHeaders, kBody, kAnswering };
  int fd;
  Step step = Step::kHeaders;
  Clock::time_point stepSince;     // when the current step began
  Clock::time_point requestSince;  // when the request being received began to be awaited
  bool cut = false;                // shut down; the library has yet to close it
};

ConnectionGuard::ConnectionGuard(Limits limits) : limits_(limits), watcher_([this] { watch(); }) {}

// The flag is set under the lock so that the watcher cannot miss it between testing and sleeping;
// the lock is released before the join because the watcher needs it to leave its wait.
ConnectionGuard::~ConnectionGuard() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    wake_.notify_one();
  }
  watcher_.join();
}

std::optional<ConnectionGuard::Clock::time_point> ConnectionGuard::deadlineOf(const Connection& connection) const {
  // Without this the watcher would find a cut connection overdue again on each pass.
  if (connection.cut) return std::nullopt;
  switch (connection.step) {
    case Connection::Step::kHeaders:
      return connection.stepSince + limits_.headers;
    case Connection::Step::kBody:
      return connection.stepSince + limits_.body;
    case Connection::Step::kAnswering:
      break;
  }
  return std::nullopt;
}

void ConnectionGuard::wakeFor(const Connection& connection) {
  std::optional<Clock::time_point> deadline = deadlineOf(connection);
  // With wakeAt_ at 12 s, a step ending at 10 s must wake the watcher; one ending at 20 s is found
  // by the scan at 12 s.
  if (deadline && *deadline < wakeAt_) {
    wakeAt_ = *deadline;
    wake_.notify_one();
  }
}

void ConnectionGuard::cut(Connection& connection) {
  // The library sees the end of the stream on its next read and closes the connection.
  shutdown(connection.fd, SHUT_RDWR);
  connection.cut = true;
}

ConnectionGuard::Connection* ConnectionGuard::opened(int fd) {
  auto owned = std::make_unique<Connection>();
  Connection* connection = owned.get();
  connection->fd = fd;
  connection->stepSince = connection->requestSince = Clock::now();
  std::lock_guard lock(mutex_);
  connections_.emplace(connection, std::move(owned));
  // The count includes the new connection and those cut but not yet closed: with a capacity of 3,
  // the third to open already cuts another.
  if (connections_.size() >= limits_.capacity) {
    Connection* slowest = nullptr;
    for (const auto& [other, _] : connections_) {
      if (other == connection || other->cut || other->step == Connection::Step::kAnswering) continue;
      if (!slowest || other->requestSince < slowest->requestSince) slowest = other;
    }
    if (slowest) cut(*slowest);
  }
  wakeFor(*connection);
  return connection;
}

void ConnectionGuard::headersReceived(Connection* connection) {
  if (!connection) return;
  std::lock_guard lock(mutex_);
  connection->step = Connection::Step::kBody;
  connection->stepSince = Clock::now();
  wakeFor(*connection);
}

void ConnectionGuard::requestReceived(Connection* connection) {
  if (!connection) return;
  std::lock_guard lock(mutex_);
  connection->step = Connection::Step::kAnswering;
}

void ConnectionGuard::answered(Connection* connection) {
  if (!connection) return;
  std::lock_guard lock(mutex_);
  connection->step = Connection::Step::kHeaders;
  connection->stepSince = connection->requestSince = Clock::now();
  wakeFor(*connection);
}

void ConnectionGuard::closed(Connection* connection) {
  if (!connection) return;
  std::lock_guard lock(mutex_);
  connections_.erase(connection);
}

size_t ConnectionGuard::openCount() {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

void ConnectionGuard::watch() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    Clock::time_point now = Clock::now();
    wakeAt_ = Clock::time_point::max();
    for (const auto& [connection, _] : connections_) {
      std::optional<Clock::time_point> deadline = deadlineOf(*connection);
      if (!deadline) continue;
      if (*deadline <= now) {
        cut(*connection);
      } else if (*deadline < wakeAt_) {
        wakeAt_ = *deadline;
      }
    }
    // Woken early when a step begins that ends before the target.
    Clock::time_point target = wakeAt_;
    auto changed = [&] { return stopping_ || wakeAt_ != target; };
    // With nothing awaited the sleep has no timeout; a new step or the destructor ends it.
    if (target == Clock::time_point::max()) {
      wake_.wait(lock, changed);
    } else {
      wake_.wait_until(lock, target, changed);
    }
  }
}

}  // namespace zivra::mcp
