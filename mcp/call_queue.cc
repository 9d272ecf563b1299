#include "mcp/call_queue.h"

#include <algorithm>

namespace zivra::mcp {

size_t CallQueue::waitingOf(const Session* session) const {
  auto it = turns_.find(session);
  return it == turns_.end() ? 0 : it->second.waiting;
}

void CallQueue::push(Call call) {
  Turns& turns = turns_[call.session.get()];
  if (!turns.session) turns.session = call.session;
  // A session that has been quiet joins the current round: turns it did not use are not saved.
  uint64_t round = std::max(turns.nextRound, round_);
  turns.nextRound = round + 1;
  ++turns.waiting;
  waiting_.emplace(std::pair{round, arrivals_++}, std::move(call));
}

std::optional<Call> CallQueue::pop() {
  if (waiting_.empty()) return std::nullopt;
  auto first = waiting_.begin();
  round_ = first->first.first;
  Call call = std::move(first->second);
  waiting_.erase(first);
  --turns_[call.session.get()].waiting;
  // A session whose turns lie behind the current round is remembered no longer.
  std::erase_if(turns_, [&](const auto& entry) {
    return entry.second.waiting == 0 && entry.second.nextRound <= round_;
  });
  return call;
}

bool CallQueue::cancel(const Session* session, const Json& id) {
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
    if (it->second.session.get() == session && it->second.id == id) {
      waiting_.erase(it);
      --turns_[session].waiting;
      return true;
    }
  }
  return false;
}

void CallQueue::clear() {
  waiting_.clear();
  turns_.clear();
}

}  // namespace zivra::mcp
