/*
 * Sessions sit in one map under one mutex, each with a count of its requests under way. open()
 * starts the count at one, acquire() adds one, and release() takes one off and stamps the time
 * idleness is measured from. No timer runs: open() sweeps out expired entries, and acquire() drops
 * one it finds.
 */
#include "mcp/session_table.h"

#include <algorithm>

namespace zivra::mcp {

bool SessionTable::expired(const Entry& entry, Clock::time_point now) const {
  return entry.requests == 0 && now - entry.lastUsed >= idle_;
}

bool SessionTable::open(const std::string& id, std::shared_ptr<Session> session, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const auto& item) { return expired(item.second, now); });
  if (entries_.size() >= max_) {
    auto longestUnused = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      // An entry in use is passed over; if all are, longestUnused stays at end() and open()
      // returns false.
      if (it->second.requests > 0) continue;
      if (longestUnused == entries_.end() || it->second.lastUsed < longestUnused->second.lastUsed) {
        longestUnused = it;
      }
    }
    if (longestUnused == entries_.end()) return false;
    entries_.erase(longestUnused);
  }
  entries_.insert_or_assign(id, Entry{std::move(session), now, 1});
  return true;
}

std::shared_ptr<Session> SessionTable::acquire(std::string_view id, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return nullptr;
  if (expired(it->second, now)) {
    entries_.erase(it);
    return nullptr;
  }
  ++it->second.requests;
  return it->second.session;
}

void SessionTable::release(std::string_view id, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  // end() or clear() may have removed the entry while its request ran.
  if (it == entries_.end() || it->second.requests == 0) return;
  --it->second.requests;
  // Callers read the clock before the lock is taken, so an earlier time can arrive later; it must
  // not move lastUsed back.
  it->second.lastUsed = std::max(it->second.lastUsed, now);
}

bool SessionTable::end(std::string_view id, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return false;
  bool wasLive = !expired(it->second, now);
  entries_.erase(it);
  return wasLive;
}

void SessionTable::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

size_t SessionTable::size() {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace zivra::mcp
