/*
 * Keeps the name of the one viewer in control and the time of its last input. No timer runs:
 * holder(), take() and touch() first drop a holder idle for the limit or longer, then go by what
 * is left.
 */
#include "mcp/takeover.h"

namespace zivra::mcp {

void Takeover::setListener(Listener listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

void Takeover::change(std::unique_lock<std::mutex>& lock, std::optional<std::string> holder) {
  holder_ = std::move(holder);
  // Copied while locked, since another thread may replace both once the lock is let go.
  Listener listener = listener_;
  std::optional<std::string> now = holder_;
  lock.unlock();
  if (listener) listener(now);
  lock.lock();
}

void Takeover::expire(std::unique_lock<std::mutex>& lock, Clock::time_point now) {
  if (holder_ && now - lastInput_ >= idleLimit_) change(lock, std::nullopt);
}

std::optional<std::string> Takeover::holder(Clock::time_point now) {
  std::unique_lock lock(mutex_);
  expire(lock, now);
  return holder_;
}

bool Takeover::take(const std::string& viewer, Clock::time_point now) {
  std::unique_lock lock(mutex_);
  expire(lock, now);
  if (holder_ && *holder_ != viewer) return false;
  // Set before change() unlocks, or another thread could see the new holder with an old time and
  // expire it.
  lastInput_ = now;
  if (!holder_) change(lock, viewer);
  return true;
}

void Takeover::giveBack(const std::string& viewer) {
  std::unique_lock lock(mutex_);
  if (holder_ == viewer) change(lock, std::nullopt);
}

bool Takeover::touch(const std::string& viewer, Clock::time_point now) {
  std::unique_lock lock(mutex_);
  expire(lock, now);
  if (holder_ != viewer) return false;
  lastInput_ = now;
  return true;
}

std::optional<Takeover::Clock::time_point> Takeover::idleDeadline() {
  std::lock_guard lock(mutex_);
  if (!holder_) return std::nullopt;
  return lastInput_ + idleLimit_;
}

}  // namespace zivra::mcp
