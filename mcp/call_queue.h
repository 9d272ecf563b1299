// The tool calls waiting for the one desktop, from every session, and the order they run in.
// Sessions take turns: a call is placed in the first round its session has not yet had a call
// in, and the calls of the earliest round run first, in the order they arrived. A session that
// queues many calls at once thus waits behind one call of every other session for each of them,
// and one that was quiet a while gets no turns saved up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/json.h"
#include "mcp/tools.h"

namespace zivra::mcp {

struct Session;

// One tools/call request waiting for its turn.
struct Call {
  Json id;
  const Tool* tool = nullptr;
  Json arguments;
  std::shared_ptr<Session> session;
  // Writes the answer line of the call's exchange.
  std::function<void(const std::string&)> reply;
};

// Not thread-safe: the server guards it with its own lock.
class CallQueue {
 public:
  // How many calls of `session` wait (the one running is not among them).
  size_t waitingOf(const Session* session) const;
  // Queues `call`, whose session must be set.
  void push(Call call);
  // The next call to run; none when nothing waits.
  std::optional<Call> pop();
  // Drops the waiting call of `session` with request id `id`; whether there was one.
  bool cancel(const Session* session, const Json& id);
  // Drops every waiting call.
  void clear();
  bool empty() const { return waiting_.empty(); }

 private:
  struct Turns {
    uint64_t nextRound = 0;  // the first round the session has no call in
    size_t waiting = 0;
    // Held so that the session's address is not reused while its turns are remembered.
    std::shared_ptr<const Session> session;
  };

  // By round, then arrival.
  std::map<std::pair<uint64_t, uint64_t>, Call> waiting_;
  // Sessions with calls waiting, or whose next round is still ahead of the current one.
  std::map<const Session*, Turns> turns_;
  uint64_t round_ = 0;  // the round of the call that ran last
  uint64_t arrivals_ = 0;
};

}  // namespace zivra::mcp
