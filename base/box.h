// A one-slot mailbox through which a worker thread hands its result to the main thread, and the
// bounded wait that polls it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace zivra {

// Shared between the waiting main thread and the worker (hold it in a std::shared_ptr), so a
// worker that finishes after the wait gave up still writes into a live box. The empty string,
// or any other value, fills the box; nothing empties it again.
template <typename T>
class Box {
 public:
  // Stores the value, replacing one already there, and wakes a waiter. Any thread.
  void set(T value) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      stored_ = std::move(value);
    }
    filled_.notify_all();
  }

  // A copy of the stored value; none while the box is empty. Any thread.
  std::optional<T> get() const {
    std::lock_guard<std::mutex> guard(lock_);
    return stored_;
  }

  // Sleeps for `slice`, or less when the box is or becomes filled meanwhile.
  void sleepUnlessFilled(std::chrono::milliseconds slice) const {
    std::unique_lock<std::mutex> guard(lock_);
    filled_.wait_for(guard, slice, [this] { return stored_.has_value(); });
  }

 private:
  mutable std::mutex lock_;
  std::optional<T> stored_;
  // Signalled by set(), so a waiter need not sleep out the rest of its slice.
  mutable std::condition_variable filled_;
};

inline constexpr std::chrono::milliseconds kWaitSlice{10};

// Waits until the box is filled or `timeoutSeconds` have passed, in slices of 10 ms between
// which the deadline is tested, and returns its value; none when it is still empty at the
// deadline. A slice ends early when the box is filled, so the value is taken as soon as it is
// there. The box is read once more after the deadline, so a value that arrived during the last
// slice is returned. A zero or negative timeout reads the box once without sleeping.
template <typename T>
std::optional<T> waitFor(double timeoutSeconds, const Box<T>& box) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(timeoutSeconds > 0 ? timeoutSeconds : 0));
  if (std::optional<T> value = box.get()) return value;
  while (Clock::now() < deadline) {
    box.sleepUnlessFilled(kWaitSlice);
    if (std::optional<T> value = box.get()) return value;
  }
  return box.get();
}

}  // namespace zivra
