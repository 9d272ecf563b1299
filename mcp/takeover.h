// Who acts on the desktop: the agent, or a person who took control through the live view. While
// a person has control the agent's acting tools are refused; control returns to the agent when
// the person hands it back, when the page that took it is gone, or after a while without input
// from the person.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace zivra::mcp {

class Takeover {
 public:
  using Clock = std::chrono::steady_clock;
  // Called, outside the lock, whenever control changes hands: the viewer that has it, none for
  // the agent.
  using Listener = std::function<void(const std::optional<std::string>& holder)>;

  explicit Takeover(std::chrono::milliseconds idleLimit) : idleLimit_(idleLimit) {}

  void setListener(Listener listener);

  // The viewer that has control, none when the agent has it. Control held longer than the idle
  // limit since the person's last input returns to the agent here.
  std::optional<std::string> holder(Clock::time_point now = Clock::now());
  bool personHasControl(Clock::time_point now = Clock::now()) { return holder(now).has_value(); }

  // `viewer` takes control. False when another person has it.
  bool take(const std::string& viewer, Clock::time_point now = Clock::now());
  // `viewer` hands control back; nothing happens when it does not have it.
  void giveBack(const std::string& viewer);
  // Input from `viewer`: true, and the idle time starts again, when it has control.
  bool touch(const std::string& viewer, Clock::time_point now = Clock::now());
  // When control returns to the agent unless the person gives input; none while the agent has it.
  std::optional<Clock::time_point> idleDeadline();

 private:
  // Applies a change and tells the listener of it, with the lock let go meanwhile.
  void change(std::unique_lock<std::mutex>& lock, std::optional<std::string> holder);
  // Control returns to the agent once the idle limit has passed.
  void expire(std::unique_lock<std::mutex>& lock, Clock::time_point now);

  const std::chrono::milliseconds idleLimit_;
  std::mutex mutex_;
  std::optional<std::string> holder_;
  Clock::time_point lastInput_;
  Listener listener_;
};

}  // namespace zivra::mcp
