// The sessions of the HTTP transport by their secret id: opened by initialize, ended by DELETE,
// by being unused for the idle time, or to make room at the cap. A session with a request under
// way (a call waiting for its turn or running) is in use: it neither expires nor is ended to
// make room. At the cap, a new session ends the one unused longest rather than being refused:
// a client that reconnects without ending its old session, again and again, then reclaims its
// own leftovers instead of locking every new client out until they expire, and the client whose
// session was ended learns it from the 404 of its next request and opens another. Only when
// every session is in use is a new one refused.
//
// Thread-safe. Time is passed in, so that the rules are tested without waiting.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zivra::mcp {

struct Session;

class SessionTable {
 public:
  using Clock = std::chrono::steady_clock;

  SessionTable(std::chrono::seconds idle, size_t max) : idle_(idle), max_(max) {}

  // Stores `session` under `id`, in use by the request that opens it (release() it when that
  // request ends). False when every one of the `max` sessions is in use.
  bool open(const std::string& id, std::shared_ptr<Session> session, Clock::time_point now);
  // The session named `id`, now in use by one more request; null when it was never opened, was
  // ended or has expired (an expired one is forgotten here).
  std::shared_ptr<Session> acquire(std::string_view id, Clock::time_point now);
  // A request of the session named `id` has ended; its idle time starts again when none is left.
  void release(std::string_view id, Clock::time_point now);
  // Ends the session named `id`; false when there was none.
  bool end(std::string_view id, Clock::time_point now);
  void clear();
  size_t size();

 private:
  struct Entry {
    std::shared_ptr<Session> session;
    Clock::time_point lastUsed;
    size_t requests = 0;  // under way
  };
  bool expired(const Entry& entry, Clock::time_point now) const;

  const std::chrono::seconds idle_;
  const size_t max_;
  std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace zivra::mcp
